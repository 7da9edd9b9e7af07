// The desk as a trader reads it, on the fixture desk against the real sidecar: dates in the
// chosen format on every page, figures never cut at 1440 × 900, 1024 × 700 and zoom 1.5, and
// a Positions table whose Symbol column stays in view while it scrolls sideways.

import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, occSymbol, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { insertSql, runSql } from './harness/sqlite';
import { addTableRows } from './tableDesk';

let browser: Browser;
let sidecar: Sidecar;

/** A large loss today, so that the money figures are as wide as a real desk's. */
function addLargeLoss(dataDir: string): void {
  const today = new Date().toISOString().slice(0, 10);
  const expiry = new Date(Date.now() + 30 * 86400000).toISOString().slice(0, 10);
  const symbol = occSymbol('NVDA', expiry, 'P', 112.5);
  const fill = (action: string, price: number, txn: number, clock: string) => {
    const gross = price * 1000;
    return insertSql('trades', {
      account_number: SYNCED_ACCOUNT,
      tasty_order_id: String(530000000 + txn),
      tasty_transaction_id: String(96000000 + txn),
      symbol,
      underlying_symbol: 'NVDA',
      instrument_type: 'Equity Option',
      option_type: 'P',
      strike: 112.5,
      expiration_date: expiry,
      action,
      quantity: 10,
      fill_price: price,
      total_value: Math.round(((action === 'STO' ? gross : -gross) - 1147.25) * 100) / 100,
      commission: -1000,
      fees: -147.25,
      executed_at: `${today}T${clock}.000Z`,
      position_id: null,
      wheel_cycle_id: null,
      notes: null,
    });
  };
  runSql(path.join(dataDir, 'desk.db'), ['BEGIN;', fill('STO', 25, 1, '14:00:00'), fill('BTC', 37.35, 2, '19:00:00'), 'COMMIT;'].join('\n'));
}

beforeAll(async () => {
  const dataDir = makeTempDir('desk-reads');
  await buildFixtureDesk(dataDir);
  addTableRows(dataDir);
  addLargeLoss(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'desk-reads-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

interface Look {
  name: string;
  width: number;
  height: number;
  zoom: number;
}

const LOOKS: Look[] = [
  { name: '1440 × 900', width: 1440, height: 900, zoom: 1 },
  { name: '1024 × 700', width: 1024, height: 700, zoom: 1 },
  { name: 'zoom 1.5', width: 1440, height: 900, zoom: 1.5 },
];

async function open(route: string, look: Look = LOOKS[0]!, storage: Record<string, string> = {}): Promise<Page> {
  const app = await TamselApp.open(browser, {
    sidecar,
    apiKey: sidecar.apiKey,
    path: route,
    localStorage: { tamsel_zoom: String(look.zoom), ...storage },
  });
  await app.main.setViewportSize({ width: look.width, height: look.height });
  await app.main.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
  return app.main;
}

const DATE_SETTINGS = { orvell_settings: JSON.stringify({ dateFormat: 'DD/MM/YYYY' }), positions_groupBy: 'none', trades_groupBy: 'none' };

// The tests only read the desk: those of one window size share a page, and so do those of the
// date format, each moved on to its page through the sidebar's link as a user goes to it.
let started: { looks: Page[]; dates: Page };
beforeAll(async () => {
  const [dates, ...looks] = await Promise.all([
    open('/positions', LOOKS[0], DATE_SETTINGS),
    ...LOOKS.map((look) => open('/calendar', look, { positions_groupBy: 'none' })),
  ]);
  started = { looks, dates: dates! };
});
afterAll(async () => {
  await Promise.all([...(started?.looks ?? []), started?.dates].map((p) => p?.context().close()));
});

async function pageAt(page: Page, route: string): Promise<Page> {
  if (new URL(page.url()).pathname !== route) {
    await page.getByRole('complementary', { name: 'Sidebar' }).locator(`a[href="${route}"]`).click();
    await page.waitForURL((url) => url.pathname === route);
  }
  return page;
}
const atLook = (look: Look, route: string) => pageAt(started.looks[LOOKS.indexOf(look)]!, route);

/** Texts of the elements under `selector` that their own box cuts (clipped or ellipsised). */
const cutTexts = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((roots) => {
    const cut: string[] = [];
    for (const root of roots) {
      for (const el of [root, ...Array.from(root.querySelectorAll('*'))] as HTMLElement[]) {
        const style = getComputedStyle(el);
        if (!['hidden', 'clip'].includes(style.overflowX) || !el.innerText?.trim()) continue;
        if (el.scrollWidth > el.clientWidth + 1) cut.push(el.innerText.trim());
      }
    }
    return cut;
  });

describe('figures that fit', () => {
  it.each(LOOKS)('the Calendar cuts no figure or marker at $name', async (look) => {
    const page = await atLook(look, '/calendar');
    await expect.poll(() => page.locator('[role="grid"]').innerText()).toContain('TRADES');
    expect(await cutTexts(page, '[role="grid"]')).toEqual([]);
  });

  it.each(LOOKS)('the Performance tables cut no money at $name', async (look) => {
    const page = await atLook(look, '/performance');
    const table = page.getByRole('table', { name: 'By underlying' });
    await expect.poll(() => table.innerText()).toContain('NVDA');
    expect(await cutTexts(page, 'table[aria-label="By underlying"], table[aria-label="Wheel cycles"]')).toEqual([]);
  });

  it('Positions: the default columns fit 1440 px; narrower, the Symbol column stays while the table scrolls', async () => {
    const wide = await atLook(LOOKS[0]!, '/positions');
    const area = wide.getByTestId('table-area');
    await expect.poll(() => area.locator('tbody tr[data-position]').count()).toBeGreaterThan(3);
    expect(await area.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    const edge = await area.evaluate((el) => el.getBoundingClientRect().right);
    for (const label of ['DTE', 'Phase', 'Δ Delta', 'Exit']) {
      const box = await area.locator('th', { hasText: label }).first().boundingBox();
      expect(box!.x + box!.width, label).toBeLessThanOrEqual(edge + 1);
    }

    const narrow = await atLook(LOOKS[1]!, '/positions');
    const narrowArea = narrow.getByTestId('table-area');
    await expect.poll(() => narrowArea.locator('tbody tr[data-position]').count()).toBeGreaterThan(3);
    expect(await narrowArea.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
    await narrowArea.evaluate((el) => el.scrollTo({ left: el.scrollWidth }));
    const left = await narrowArea.evaluate((el) => el.getBoundingClientRect().left);
    const symbolHead = await narrowArea.locator('th', { hasText: 'Symbol' }).first().boundingBox();
    const symbolCell = await narrowArea.locator('tbody tr[data-position] td').first().boundingBox();
    expect(Math.abs(symbolHead!.x - left)).toBeLessThanOrEqual(1);
    expect(Math.abs(symbolCell!.x - left)).toBeLessThanOrEqual(1);
  });
});

describe('the Date Format setting', () => {
  const ISO = /\b\d{4}-\d{2}-\d{2}\b/;
  const DMY = /\b\d{2}\/\d{2}\/\d{4}\b/;
  it.each([
    ['Positions', '/positions', 'tbody tr[data-position]'],
    ['Trades', '/trades', 'tbody tr[data-trade]'],
    ['Dashboard', '/dashboard', '[data-testid="expiring-soon"]'],
    ['Performance', '/performance', 'table[aria-label="By underlying"] tbody tr'],
  ])('%s shows every date as DD/MM/YYYY', async (_name, route, ready) => {
    const page = await pageAt(started.dates, route);
    await expect.poll(() => page.locator(ready).count()).toBeGreaterThan(0);
    const text = await page.locator('main').innerText();
    expect(text).toMatch(DMY);
    expect(text.match(ISO)).toBeNull();
  });
});
