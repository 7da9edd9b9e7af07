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

/**
 * Moves the page to one of the sidebar's pages through its link, as a user goes to it, with the
 * pointer back on the account row the start chose, and waits for the page's requests.
 */
async function goTo(page: Page, pathName: string): Promise<void> {
  if (new URL(page.url()).pathname === pathName) return;
  const quiet = quietNetwork(page);
  await page.getByRole('complementary', { name: 'Sidebar' }).locator(`a[href="${pathName}"]`).click();
  await page.waitForURL((url) => url.pathname === pathName);
  await page.getByTestId(`account-${SYNCED_ACCOUNT}`).hover();
  await quiet();
}

// Each view with what shows that its figures are in.
const VIEWS: ReadonlyArray<[string, string, string]> = [
  ['look-dashboard', '/dashboard', '[data-testid="stat-cards"]'],
  ['look-performance', '/performance', '[data-metric-card="NET CONTRIBUTIONS"]'],
  ['look-calendar', '/calendar', '[data-week]'],
  ['look-positions', '/positions', 'tbody tr'],
  ['look-radar', '/radar', '[data-testid="radar-main"]'],
];

const DECIMALS_2 = { priceDecimals: 2 };

// The tests only read the pages: those of one window size in one look share a page, started
// before them and moved on through the sidebar's links. The views come first, so that each
// theme's start shows the first of them.
describe.each(SIZES)('at $name', (size) => {
  let started: Record<'decimals' | 'plain' | 'light', Page>;
  beforeAll(async () => {
    const [decimals, plain, light] = await Promise.all([
      open('/dashboard', size, 'dark', DECIMALS_2),
      open('/calendar', size, 'dark'),
      open('/dashboard', size, 'light', DECIMALS_2),
    ]);
    started = { decimals, plain, light };
  });
  afterAll(async () => {
    await Promise.all(Object.values(started ?? {}).map((p) => p.context().close()));
  });
  const pageAt = async (pathName: string, look: keyof typeof started): Promise<Page> => {
    await goTo(started[look], pathName);
    return started[look];
  };

  describe('views', () => {
    // The views are pages of the sidebar: one start per theme, each page then reached through
    // its link as a user goes to it.
    it('saves the changed views in both themes', { timeout: 300000 }, async () => {
      for (const theme of ['dark', 'light'] as const) {
        const page = started[theme === 'dark' ? 'decimals' : 'light'];
        for (const [view, pathName, ready] of VIEWS) {
          await goTo(page, pathName);
          await page.locator(ready).first().waitFor();
          await save(page, view, size, theme);
        }
      }
    });
  });

  describe('nothing cut off', () => {
    it('the Performance cards show whole figures with 2 decimals', async () => {
      const page = await pageAt('/performance', 'decimals');
      await page.locator('[data-metric-card="NET CONTRIBUTIONS"] [data-metric-value]').waitFor();
      expect(await clipped(page, '[data-metric-value]')).toEqual([]);
    });

    it('the Calendar keeps the Weekly P&L column in view without scrolling', async () => {
      const page = await pageAt('/calendar', 'plain');
      const week = page.locator('[data-week]').first();
      await week.waitFor();
      const box = await week.boundingBox();
      const width = await page.evaluate(() => document.documentElement.clientWidth);
      expect(box).not.toBeNull();
      expect(box!.x + box!.width).toBeLessThanOrEqual(width + 1);
      expect(await week.innerText()).toMatch(/Weekly P&L/i);
    });

    it('the sidebar shows whole portfolio names', async () => {
      const page = await pageAt('/dashboard', 'plain');
      const names = page.getByRole('region', { name: 'Portfolio' }).locator('[data-testid^="account-"] > span:not([aria-hidden])');
      await expect.poll(() => names.count()).toBeGreaterThan(0);
      expect(await clipped(page, '[data-testid^="account-"] > span:not([aria-hidden])')).toEqual([]);
    });
  });

  // At the large window only.
  if (size === SIZES[0]) {
    describe('the Positions toolbar', () => {
      it('keeps its controls on one line at 1440 × 900', async () => {
        const page = await pageAt('/positions', 'plain');
        const columns = page.getByRole('button', { name: 'Columns' });
        await columns.waitFor();
        const open_ = await page.getByRole('button', { name: 'Open', exact: true }).boundingBox();
        const last = await columns.boundingBox();
        expect(Math.abs(open_!.y - last!.y)).toBeLessThan(4);
      });
    });
  }
});
