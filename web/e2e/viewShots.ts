// Screenshots of the views a test builds, for looking at them as a user would: each view at
// 1440×900 and at zoom 1.5, in the dark and the light theme, under web/test-results/views/.

import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { RESULTS_DIR } from './harness/paths';

export const VIEWS_DIR = path.join(RESULTS_DIR, 'views');

export interface Look {
  theme: 'dark' | 'light';
  zoom: 1 | 1.5;
}

export const LOOKS: readonly Look[] = [
  { theme: 'dark', zoom: 1 },
  { theme: 'dark', zoom: 1.5 },
  { theme: 'light', zoom: 1 },
  { theme: 'light', zoom: 1.5 },
];

export const lookName = (look: Look) => `${look.theme}-zoom${look.zoom}`;

/** Local storage that starts the page in a look, over any other settings given. */
export function lookStorage(look: Look, settings: Record<string, unknown> = {}): Record<string, string> {
  return { orvell_settings: JSON.stringify({ ...settings, theme: look.theme }), tamsel_zoom: String(look.zoom) };
}

export async function saveView(page: Page, view: string, look: Look): Promise<void> {
  fs.mkdirSync(VIEWS_DIR, { recursive: true });
  // Animations (the loading logo) stopped where they are, so the pictures compare run to run.
  await page.screenshot({ path: path.join(VIEWS_DIR, `${view}-${lookName(look)}.png`), animations: 'disabled' });
}
