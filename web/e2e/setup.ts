// After each end-to-end test: a failed test leaves a screenshot of every window it had open
// under web/test-results/, then every app the test opened is closed; an app opened before the
// test (in a hook, for tests that only read it) stays for the hook that opened it to close.
// After each file, its temporary data folders go (the sidecars of the file have stopped by then).

import fs from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeEach } from 'vitest';
import { openApps, type TamselApp } from './harness/app';
import { RESULTS_DIR } from './harness/paths';
import { removeTempDirs } from './harness/sidecar';
import { openStubs } from './harness/stubs';

function fileName(text: string): string {
  return text.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 120);
}

let openedBefore = new Set<TamselApp>();

beforeEach(() => {
  openedBefore = new Set(openApps);
});

afterEach(async (context) => {
  const failed = context.task.result?.state === 'fail';
  for (const app of [...openApps]) {
    if (failed) {
      fs.mkdirSync(RESULTS_DIR, { recursive: true });
      for (const [label, page] of app.windows) {
        if (page.isClosed()) continue;
        const file = path.join(RESULTS_DIR, `${fileName(context.task.name)}-${fileName(label)}.png`);
        await page.screenshot({ path: file, fullPage: true }).catch(() => {});
        console.error(`screenshot of the failed test: ${file}`);
      }
    }
    if (!openedBefore.has(app)) await app.close();
  }
  await Promise.all([...openStubs].map((s) => s.close()));
});

afterAll(() => {
  removeTempDirs();
});
