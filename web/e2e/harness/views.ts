// Screenshots of the views a test builds, for a look by eye: each at 1440 × 900 at zoom 1 and
// 1.5, in the dark and the light theme, under web/test-results/views/ as
// <view>-<theme>-zoom<zoom>.png. A page start is most of what a view costs, so views that open
// over the same started page are taken in a sequence, with one start per look, and the first
// look may take the start that opened the page.

import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { VIEWS_DIR } from './paths';

export { VIEWS_DIR };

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

/** Saves the page as it shows now; returns the file. */
export async function saveView(page: Page, view: string, look: Look): Promise<string> {
  fs.mkdirSync(VIEWS_DIR, { recursive: true });
  const file = path.join(VIEWS_DIR, `${view}-${lookName(look)}.png`);
  // Finite animations (entrances, transitions) are run to their end and endless ones (the
  // loading logo) stopped, so the picture shows the settled view and compares run to run.
  await page.screenshot({ path: file, animations: 'disabled' });
  return file;
}

/** The page starts anew in a look, as the user's stored choices. */
async function restartIn(page: Page, look: Look, ready: (page: Page) => Promise<void>): Promise<void> {
  await page.evaluate(
    ([t, z]) => {
      const settings = JSON.parse(localStorage.getItem('orvell_settings') ?? '{}') as Record<string, unknown>;
      localStorage.setItem('orvell_settings', JSON.stringify({ ...settings, theme: t }));
      localStorage.setItem('tamsel_zoom', String(z));
    },
    [look.theme, look.zoom] as const,
  );
  await page.reload();
  await ready(page);
}

/**
 * The page starts anew as a fresh window with `stored` as its only local storage would: at the
 * top (a reload would give back where it was scrolled), on `pathname` or where it is.
 */
export async function startAnew(page: Page, stored: Record<string, string>, pathname?: string): Promise<void> {
  await page.evaluate((items) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    history.scrollRestoration = 'manual';
  }, stored);
  if (pathname === undefined) await page.reload();
  else await page.goto(new URL(pathname, page.url()).toString());
}

export interface CaptureOptions {
  /**
   * The page has just started, with no theme or zoom of its own stored (so in the first look),
   * and nothing has been done on it yet: the first look takes that start instead of one more.
   */
  fresh?: boolean;
}

/** The page starts in the look, or is the fresh start of the first look it already is. */
async function startIn(page: Page, look: Look, ready: (page: Page) => Promise<void>, fresh: boolean): Promise<void> {
  if (!fresh) return restartIn(page, look, ready);
  const stored = await page.evaluate(() => ({
    theme: (JSON.parse(localStorage.getItem('orvell_settings') ?? '{}') as Record<string, unknown>).theme,
    zoom: localStorage.getItem('tamsel_zoom'),
  }));
  if ((stored.theme ?? 'dark') !== look.theme || Number(stored.zoom ?? '1') !== look.zoom) {
    throw new Error(`a fresh page for ${lookName(look)} started in theme ${String(stored.theme)} at zoom ${String(stored.zoom)}`);
  }
  await ready(page);
}

/**
 * Shows a view (`show` opens it on a freshly started page) in every look and saves a
 * screenshot of each. The page is left as the last look shows it; a later capture starts
 * the page anew by itself.
 */
export async function captureView(
  page: Page,
  name: string,
  ready: (page: Page) => Promise<void>,
  show: (page: Page) => Promise<void> = async () => {},
  options: CaptureOptions = {},
): Promise<string[]> {
  const files: string[] = [];
  for (const [i, look] of LOOKS.entries()) {
    await startIn(page, look, ready, i === 0 && options.fresh === true);
    await show(page);
    files.push(await saveView(page, name, look));
  }
  return files;
}

/** A view of a sequence (see captureViews). */
export interface SequenceView {
  name: string;
  /** Opens the view on the page as the view before it left it (the first: a freshly started page). */
  show: (page: Page) => Promise<void>;
  /**
   * Takes the page back to the picture `show` found, as a user would (closing what it opened),
   * before the next view and the next look's start.
   */
  leave?: (page: Page) => Promise<void>;
}

/**
 * Shows the views one after another in every look, with one page start per look, and saves a
 * screenshot of each; returns the files, look by look.
 */
export async function captureViews(
  page: Page,
  ready: (page: Page) => Promise<void>,
  views: readonly SequenceView[],
  options: CaptureOptions = {},
): Promise<string[]> {
  const files: string[] = [];
  for (const [i, look] of LOOKS.entries()) {
    await startIn(page, look, ready, i === 0 && options.fresh === true);
    for (const view of views) {
      await view.show(page);
      files.push(await saveView(page, view.name, look));
      await view.leave?.(page);
    }
  }
  return files;
}

/** Leaves no element focused, as on a freshly started page (a key press shows the focus ring). */
export async function dropFocus(page: Page): Promise<void> {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
}
