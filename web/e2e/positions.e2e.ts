// The Positions page on the fixture desk against the real sidecar: the toolbar's count and
// sum, the week groups, closed rows, bulk filing into a book and out again, the picker and
// the lead dot, and the covered call under a share row.

import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { PositionRow } from '../src/api/positionTypes';
import { signedAmount } from '../src/lib/positionsView';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, IMPORTED_ACCOUNT, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { captureView, captureViews } from './harness/views';
import { addTableRows, apiGet, type TableDesk } from './tableDesk';

let browser: Browser;
let sidecar: Sidecar;
let desk: TableDesk;

beforeAll(async () => {
  const dataDir = makeTempDir('positions');
  await buildFixtureDesk(dataDir);
  desk = addTableRows(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'positions-e2e-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

const summary = (page: Page) => page.getByTestId('positions-summary');
const toolbarButton = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const rows = (page: Page) => page.locator('tbody tr[data-position]');
const rowOf = (page: Page, symbol: string) =>
  page.locator('tbody tr[data-position]').filter({ has: page.locator('td', { hasText: new RegExp(`^${symbol.replace(/ /g, '\\s+')}`) }) });
// The header is read once it names the column and matches the row cell for cell: while the
// page settles its columns, an index read early would point at another column.
const cellOf = async (page: Page, row: Locator, key: string) => {
  let keys: (string | null)[] = [];
  await expect
    .poll(async () => {
      keys = await page.locator('thead th').evaluateAll((ths) => ths.map((th) => th.getAttribute('data-col-key')));
      return keys.includes(key) && (await row.locator('td').count()) === keys.length;
    })
    .toBe(true);
  return row.locator('td').nth(keys.indexOf(key));
};

async function post(path: string, body: unknown): Promise<unknown> {
  const res = await fetch(`${sidecar.origin}/api${path}`, {
    method: 'POST',
    headers: { 'X-API-Key': sidecar.apiKey, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`POST ${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

/** The page on the first account; `storage` seeds the view choices. */
async function openPositions(storage: Record<string, string> = {}): Promise<Page> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/positions', localStorage: storage });
  const page = app.main;
  await chooseFirstAccount(page);
  return page;
}

async function chooseFirstAccount(page: Page): Promise<void> {
  await page.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
  await expect.poll(() => summary(page).isVisible()).toBe(true);
}

// Every column but the few hidden before the default set was narrowed to fit 1440 px: these
// tests file rows into books through the Strategy column.
const ALL_COLUMNS = { 'cols:hidden:positions': JSON.stringify(['close_date', 'days_held', 'dte_at_entry', 'gamma', 'vega', 'iv_rank', 'capital_req']) };
const FLAT = { positions_groupBy: 'none', ...ALL_COLUMNS };

/** Two frames later: scroll events of what came before have fired. */
const nextFrames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('the positions of the first account', () => {
  it('the toolbar counts the open rows and sums their unrealized P&L as the sidecar gives them', async () => {
    const page = await openPositions();
    const answer = await apiGet<PositionRow[]>(sidecar, `/positions?account=${SYNCED_ACCOUNT}`);
    const sum = answer.reduce((s, r) => s + (r.unrealized_pnl ?? 0), 0);
    await expect.poll(() => summary(page).innerText()).toBe(`${answer.length} positions · Unrealized: ${signedAmount(sum)}`);
  });

  it('"Week" puts the position opened on a Sunday under the Monday before', async () => {
    const page = await openPositions();
    await toolbarButton(page, 'Week').click();
    const label = `Week of ${new Date(`${desk.monday}T12:00:00Z`).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' })}`;
    const header = page.locator('tr[data-group-header]', { hasText: label });
    await expect.poll(() => header.count()).toBe(1);
    await header.click();
    await expect.poll(() => rowOf(page, desk.sundayPut).count()).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem('positions_groupBy'))).toBe('date_week');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('positions_expandedGroups'))) ?? '[]')).toEqual([label]);
  });

  it('"Closed" lists closed rows only, each with a CLOSED badge that opens nothing', async () => {
    const page = await openPositions(FLAT);
    await toolbarButton(page, 'Closed').click();
    const answer = await apiGet<PositionRow[]>(sidecar, `/positions?account=${SYNCED_ACCOUNT}&status=closed`);
    await expect.poll(() => rows(page).count()).toBe(answer.length);
    expect(await summary(page).innerText()).toBe(`${answer.length} positions`);
    const exits = await page.locator('tbody tr[data-position]').evaluateAll((trs) => trs.map((tr) => tr.lastElementChild?.textContent));
    expect(new Set(exits)).toEqual(new Set(['CLOSED']));
    expect(await page.locator('tbody tr[data-position] button[data-signal]').count()).toBe(0);
    const synthetic = page.locator('tbody tr[data-position^="sym:"]');
    if ((await synthetic.count()) > 0) {
      await synthetic.first().locator('td').last().click();
      expect(await page.getByRole('dialog').count()).toBe(0);
    }
  });
});

describe('books', () => {
  it('a shift-click range, a synthetic row among it, is filed into a book and taken out again', async () => {
    const book = (await post('/books', { account: SYNCED_ACCOUNT, name: 'Bulk Wheel', color: '#22c55e' })) as { id: number };
    const page = await openPositions(FLAT);
    // Both filters off: every row.
    await toolbarButton(page, 'Open').click();
    const every = await apiGet<PositionRow[]>(sidecar, `/positions?account=${SYNCED_ACCOUNT}&status=all`);
    await expect.poll(() => rows(page).count()).toBe(every.length);
    const keys = await rows(page).evaluateAll((trs) => trs.map((tr) => tr.getAttribute('data-position') ?? ''));
    const synthetic = keys.findIndex((k) => k.startsWith('sym:'));
    expect(synthetic).toBeGreaterThanOrEqual(0);
    const from = Math.max(0, Math.min(synthetic - 1, keys.length - 3));
    const range = keys.slice(from, from + 3);

    await page.getByRole('button', { name: /Select$/ }).click();
    await rows(page).nth(from).click();
    await rows(page).nth(from + 2).click({ modifiers: ['Shift'] });
    const bar = page.getByRole('toolbar', { name: 'Selection' });
    await expect.poll(() => bar.innerText()).toContain('3 selected');
    await bar.getByRole('button', { name: 'Assign Strategy' }).click();
    await page.getByRole('menu', { name: 'Assign Strategy' }).getByRole('menuitem', { name: 'Bulk Wheel' }).click();
    await expect.poll(() => bar.count()).toBe(0);
    // Selection mode ends with the change.
    expect(await page.getByRole('button', { name: /Select$/ }).count()).toBe(1);

    const strategyCells = async () => {
      const out: string[] = [];
      for (const key of range) out.push(await (await cellOf(page, page.locator(`tr[data-position="${key}"]`), 'strategy')).innerText());
      return out;
    };
    await page.reload();
    await chooseFirstAccount(page);
    await expect.poll(() => strategyCells()).toEqual(range.map(() => expect.stringContaining('Bulk Wheel')));
    const answer = await apiGet<PositionRow[]>(sidecar, `/positions?account=${SYNCED_ACCOUNT}&status=all`);
    const filed = answer.filter((r) => (r.book_ids ?? []).includes(book.id));
    expect(filed.length).toBe(3);
    expect(filed.some((r) => r.id === null || r.id === undefined)).toBe(true);

    await page.getByRole('button', { name: /Select$/ }).click();
    await page.locator(`tr[data-position="${range[0]}"]`).click();
    await page.locator(`tr[data-position="${range[2]}"]`).click({ modifiers: ['Shift'] });
    await bar.getByRole('button', { name: '− Remove from Strategy' }).click();
    await page.getByRole('menu', { name: 'Remove from Strategy' }).getByRole('menuitem', { name: 'Bulk Wheel' }).click();
    await expect.poll(() => strategyCells()).toEqual(range.map(() => expect.stringContaining('Unassigned')));
  });

  it('the picker adds a second book; a click on its dot makes it the lead', async () => {
    const first = (await post('/books', { account: SYNCED_ACCOUNT, name: 'Income', color: '#f59e0b' })) as { id: number };
    const second = (await post('/books', { account: SYNCED_ACCOUNT, name: 'Hedges', color: '#0ea5e9' })) as { id: number };
    const all = await apiGet<PositionRow[]>(sidecar, `/positions?account=${SYNCED_ACCOUNT}`);
    const target = all.find((r) => r.underlying_symbol === 'JPM')!;
    await post(`/positions/${target.id}/strategy`, { strategy_id: first.id });

    const page = await openPositions(FLAT);
    const row = page.locator(`tr[data-position="id:${target.id}"]`);
    const picker = (await cellOf(page, row, 'strategy')).getByRole('button').first();
    await expect.poll(() => picker.innerText()).toContain('Income');
    // The table scrolls sideways to the cell first: a scroll closes an open menu.
    await picker.scrollIntoViewIfNeeded();
    await nextFrames(page);
    await picker.click();
    await page.getByRole('menu', { name: 'Strategy' }).getByRole('menuitem', { name: /Hedges/ }).click();
    await page.keyboard.press('Escape');
    await expect.poll(() => picker.innerText()).toMatch(/Income\s*\+1/);

    const symbolCell = await cellOf(page, row, 'symbol');
    const dot = symbolCell.locator(`[data-book-dot="${second.id}"]`);
    expect(await dot.getAttribute('title')).toBe('Hedges (click to set as lead)');
    expect(await symbolCell.locator(`[data-book-dot="${first.id}"]`).getAttribute('title')).toBe('Income (lead)');
    await dot.click();
    await expect.poll(() => dot.getAttribute('title')).toBe('Hedges (lead)');
    // The click went to the dot, not to the row.
    expect(await page.locator('tr[data-covered-row]').count()).toBe(0);
    const after = await apiGet<PositionRow[]>(sidecar, `/positions?account=${SYNCED_ACCOUNT}`);
    expect(after.find((r) => r.id === target.id)?.strategy_id).toBe(second.id);
  });
});

describe('share rows', () => {
  it('shares with a covered call open to the call; shares without one have no arrow', async () => {
    const page = await openPositions(FLAT);
    const ko = page.locator('tbody tr[data-position]').filter({ has: page.locator('td', { hasText: /^▸KO$/ }) });
    await expect.poll(() => ko.count()).toBe(1);
    await ko.click();
    const detail = page.locator('tr[data-covered-row]');
    await expect.poll(() => detail.count()).toBe(1);
    const text = await detail.innerText();
    expect(text).toMatch(/^CURRENT CC\s+\$62C\s+\d{2}\/\d{2}\/\d{4}\s+\d+ DTE/);
    expect(text).toContain('1 contract');
    expect(text).not.toContain('contracts');

    const spy = page.locator('tbody tr[data-position]').filter({ has: page.locator('td', { hasText: /^SPY$/ }) });
    expect(await spy.count()).toBe(1);
    await spy.click();
    expect(await detail.count()).toBe(1);
  });
});

describe('a user portfolio', () => {
  const chooseImported = async (page: Page) => {
    await page.getByTestId(`account-${IMPORTED_ACCOUNT}`).click();
    await expect.poll(() => summary(page).isVisible()).toBe(true);
  };

  it('lists the open lots of its imported fills, a figure without a mark as "—"', async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/positions', localStorage: FLAT });
    const page = app.main;
    await chooseImported(page);
    const answer = await apiGet<PositionRow[]>(sidecar, `/positions?account=${IMPORTED_ACCOUNT}`);
    // The long NVDA call and the 15 QQQ bought; F was sold and its options assigned.
    const held = answer.map((r) => `${r.underlying_symbol} ${r.instrument_type} ${r.direction} ${r.quantity} @ ${r.open_price}`).sort();
    expect(held).toEqual(['NVDA Equity Option Long 1 @ 6.4', 'QQQ Equity Long 15 @ 430']);
    await expect.poll(() => rows(page).count()).toBe(answer.length);
    expect(await page.getByText('No open positions').count()).toBe(0);
    const call = answer.find((r) => r.instrument_type === 'Equity Option')!;
    expect(call.unrealized_pnl).toBeNull();
    const callRow = rows(page).filter({ hasText: 'NVDA' });
    expect(await (await cellOf(page, callRow, 'unrealized')).innerText()).toBe('—');
    expect(await (await cellOf(page, callRow, 'delta')).innerText()).toBe('—');
    expect(await summary(page).innerText()).toBe(`${answer.length} positions · Unrealized: —`);
  });

  it('saves the view in both themes at both zooms', { timeout: 120000 }, async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/positions', localStorage: FLAT });
    await captureView(app.main, 'positions-imported', async (p) => {
      await chooseImported(p);
      await expect.poll(() => rows(p).count()).toBeGreaterThan(1);
    }, undefined, { fresh: true });
  });
});

describe('views', () => {
  // Four looks of a view each: a page start in every theme and zoom.
  const VIEW_TIMEOUT = 120000;
  const ready = async (p: Page) => {
    await chooseFirstAccount(p);
    await expect.poll(() => p.locator('tbody tr').count()).toBeGreaterThan(3);
  };
  const open = (storage: Record<string, string>) => TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/positions', localStorage: storage });

  it('grouped by underlying with two groups open', { timeout: VIEW_TIMEOUT }, async () => {
    const app = await open({ positions_expandedGroups: JSON.stringify(['KO', 'AAPL']) });
    await captureView(app.main, 'positions-grouped', ready, undefined, { fresh: true });
  });

  it('flat, with the covered call of a share row open, then a selection with the strategy list of the bulk bar open', { timeout: VIEW_TIMEOUT }, async () => {
    const app = await open(FLAT);
    const shareRow = (p: Page, mark: string) => p.locator('tbody tr[data-position]').filter({ has: p.locator('td', { hasText: new RegExp(`^${mark}KO$`) }) });
    await captureViews(app.main, ready, [
      {
        name: 'positions-flat',
        show: (p) => shareRow(p, '▸').click(),
        // The row folded again, as the user folds it.
        leave: async (p) => {
          await shareRow(p, '▾').click();
          await shareRow(p, '▸').waitFor();
        },
      },
      {
        name: 'positions-bulk',
        show: async (p) => {
          await p.getByRole('button', { name: /Select$/ }).click();
          await rows(p).nth(1).click();
          await rows(p).nth(4).click({ modifiers: ['Shift'] });
          await p.getByRole('toolbar', { name: 'Selection' }).getByRole('button', { name: 'Assign Strategy' }).click();
        },
      },
    ], { fresh: true });
  });
});
