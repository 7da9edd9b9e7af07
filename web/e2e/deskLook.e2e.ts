// The desk as a trader sees it in a small window and at zoom 1.5, on the fixture desk and the
// real sidecar: nothing of a figure, a name or a column is cut off or pushed off-screen, and
// the changed views are saved at 1440 × 900, 1024 × 700 and zoom 1.5 in both themes.

import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { VIEWS_DIR } from './harness/paths';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { WINDOW_SIZES, type WindowSize } from './harness/windowSizes';

let browser: Browser;
let sidecar: Sidecar;

beforeAll(async () => {
  const dataDir = makeTempDir('desk-look');
  await buildFixtureDesk(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'desk-look-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

type Size = WindowSize;
const SIZES = WINDOW_SIZES;

async function open(pathName: string, size: Size, theme: 'dark' | 'light' = 'dark', settings: Record<string, unknown> = {}): Promise<Page> {
  const app = await TamselApp.open(browser, {
    sidecar,
    apiKey: sidecar.apiKey,
    path: pathName,
    localStorage: { orvell_settings: JSON.stringify({ ...settings, theme }), tamsel_zoom: String(size.zoom) },
  });
  const page = app.main;
  await page.setViewportSize({ width: size.width, height: size.height });
  await page.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
  await page.waitForLoadState('networkidle');
  return page;
}

/**
 * Starts watching the page's requests; the function returned resolves once none has been in
 * flight for 500 ms, as the "networkidle" of a page load means (which a move within the page
 * does not wait for).
 */
function quietNetwork(page: Page): () => Promise<void> {
  let inFlight = 0;
  let since = Date.now();
  const started = () => void inFlight++;
  const ended = () => {
    inFlight--;
    since = Date.now();
  };
  page.on('request', started);
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
  return async () => {
    await expect.poll(() => inFlight === 0 && Date.now() - since >= 500, { interval: 100 }).toBe(true);
    page.off('request', started);
    page.off('requestfinished', ended);
    page.off('requestfailed', ended);
  };
}

/** The elements matched whose text is wider than their box (cut off or hidden behind an ellipsis). */
function clipped(page: Page, selector: string): Promise<string[]> {
  return page.locator(selector).evaluateAll((els) => els.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent ?? ''));
}

async function save(page: Page, view: string, size: Size, theme: string): Promise<void> {
  fs.mkdirSync(VIEWS_DIR, { recursive: true });
  await page.screenshot({ path: path.join(VIEWS_DIR, `${view}-${size.name}-${theme}.png`), animations: 'disabled' });
}

describe('nothing cut off', () => {
  it.each(SIZES)('the Performance cards show whole figures with 2 decimals at $name', async (size) => {
    const page = await open('/performance', size, 'dark', { priceDecimals: 2 });
    await page.locator('[data-metric-card="NET CONTRIBUTIONS"] [data-metric-value]').waitFor();
    expect(await clipped(page, '[data-metric-value]')).toEqual([]);
  });

  it.each(SIZES)('the Calendar keeps the Weekly P&L column in view without scrolling at $name', async (size) => {
    const page = await open('/calendar', size);
    const week = page.locator('[data-week]').first();
    await week.waitFor();
    const box = await week.boundingBox();
    const width = await page.evaluate(() => document.documentElement.clientWidth);
    expect(box).not.toBeNull();
    expect(box!.x + box!.width).toBeLessThanOrEqual(width + 1);
    expect(await week.innerText()).toMatch(/Weekly P&L/i);
  });

  it.each(SIZES)('the sidebar shows whole portfolio names at $name', async (size) => {
    const page = await open('/dashboard', size);
    const names = page.getByRole('region', { name: 'Portfolio' }).locator('[data-testid^="account-"] > span:not([aria-hidden])');
    await expect.poll(() => names.count()).toBeGreaterThan(0);
    expect(await clipped(page, '[data-testid^="account-"] > span:not([aria-hidden])')).toEqual([]);
  });
});

describe('the Positions toolbar', () => {
  it('keeps its controls on one line at 1440 × 900', async () => {
    const page = await open('/positions', SIZES[0]!);
    const columns = page.getByRole('button', { name: 'Columns' });
    await columns.waitFor();
    const open_ = await page.getByRole('button', { name: 'Open', exact: true }).boundingBox();
    const last = await columns.boundingBox();
    expect(Math.abs(open_!.y - last!.y)).toBeLessThan(4);
  });
});

describe('views', () => {
  // Each view with what shows that its figures are in.
  const VIEWS: ReadonlyArray<[string, string, string]> = [
    ['look-dashboard', '/dashboard', '[data-testid="stat-cards"]'],
    ['look-performance', '/performance', '[data-metric-card="NET CONTRIBUTIONS"]'],
    ['look-calendar', '/calendar', '[data-week]'],
    ['look-positions', '/positions', 'tbody tr'],
    ['look-radar', '/radar', '[data-testid="radar-main"]'],
  ];
  // The views are pages of the sidebar: one start per theme, each page then reached through its
  // link as a user goes to it, the pointer back on the account row the start chose.
  it.each(SIZES)('saves the changed views at $name in both themes', { timeout: 300000 }, async (size) => {
    for (const theme of ['dark', 'light'] as const) {
      const page = await open(VIEWS[0]![1], size, theme, { priceDecimals: 2 });
      for (const [view, pathName, ready] of VIEWS) {
        if (new URL(page.url()).pathname !== pathName) {
          const quiet = quietNetwork(page);
          await page.locator(`a[href="${pathName}"]`).click();
          await page.waitForURL((url) => url.pathname === pathName);
          await page.getByTestId(`account-${SYNCED_ACCOUNT}`).hover();
          await quiet();
        }
        await page.locator(ready).first().waitFor();
        await save(page, view, size, theme);
      }
      await page.context().close();
    }
  });
});
