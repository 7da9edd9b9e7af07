// Screenshots of the views a test builds, for a look by eye: each at 1440 × 900 at zoom 1 and
// 1.5, in the dark and the light theme, under web/test-results/views/.

import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { VIEWS_DIR } from './paths';

export const VIEW_THEMES = ['dark', 'light'] as const;
export const VIEW_ZOOMS = [1, 1.5] as const;

/** The page starts anew in a theme and at a zoom, as the user's stored choices. */
async function restartIn(page: Page, theme: string, zoom: number, ready: (page: Page) => Promise<void>): Promise<void> {
  await page.evaluate(
    ([t, z]) => {
      const settings = JSON.parse(localStorage.getItem('orvell_settings') ?? '{}') as Record<string, unknown>;
      localStorage.setItem('orvell_settings', JSON.stringify({ ...settings, theme: t }));
      localStorage.setItem('tamsel_zoom', String(z));
    },
    [theme, zoom] as const,
  );
  await page.reload();
  await ready(page);
}

/**
 * Shows a view (`show` opens it on a freshly started page) in every theme and zoom and saves
 * a screenshot of each: <name>-<theme>-zoom<zoom>.png. The page is left in the dark theme at zoom 1.
 */
export async function captureView(
  page: Page,
  name: string,
  ready: (page: Page) => Promise<void>,
  show: (page: Page) => Promise<void> = async () => {},
): Promise<string[]> {
  fs.mkdirSync(VIEWS_DIR, { recursive: true });
  const files: string[] = [];
  for (const theme of VIEW_THEMES) {
    for (const zoom of VIEW_ZOOMS) {
      await restartIn(page, theme, zoom, ready);
      await show(page);
      // Let entrance animations finish.
      await page.waitForTimeout(400);
      const file = path.join(VIEWS_DIR, `${name}-${theme}-zoom${zoom}.png`);
      await page.screenshot({ path: file });
      files.push(file);
    }
  }
  await restartIn(page, 'dark', 1, ready);
  return files;
}
