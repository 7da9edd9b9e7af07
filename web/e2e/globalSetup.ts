// Once per end-to-end run: the fixture desk that every file copies (see buildFixtureDesk).

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { TestProject } from 'vitest/node';
import { isoDate, makeFixtureDesk } from './harness/desk';

declare module 'vitest' {
  export interface ProvidedContext {
    /** The run's fixture desk: its data folder and the day (YYYY-MM-DD, UTC) it is built around. */
    fixtureDesk: { dir: string; day: string } | undefined;
  }
}

export default async function setup(project: TestProject): Promise<() => void> {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamsel-e2e-fixture-desk-'));
  const today = new Date();
  await makeFixtureDesk(dir, today);
  project.provide('fixtureDesk', { dir, day: isoDate(today) });
  return () => {
    if (!process.env.TAMSEL_E2E_KEEP) fs.rmSync(dir, { recursive: true, force: true });
  };
}
