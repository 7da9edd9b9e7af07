// The Dashboard on the fixture desk against the real sidecar: Net Liq and the Portfolio Health
// card with a layout that survives a reload, the P&L figures under a window range and under a
// symbol, the expiring put that sets and clears the symbol, and screenshots of the page.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { INVESTING_QUOTES } from '../src/lib/investingQuotes';
import { formatMoney } from '../src/lib/numberFormat';
import { quoteIndex } from '../src/pages/dashboard/chartRules';
import type { PositionRow } from '../src/api/positionTypes';
import type { PnlAnswer, SummaryAnswer } from '../src/pages/dashboard/types';
import { addDashboardRows, type DashboardDesk } from './dashboardDesk';
import { TamselApp, afterAnswers, launchBrowser } from './harness/app';
import { buildFixtureDesk, IMPORTED_ACCOUNT, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { captureView, captureViews, dropFocus } from './harness/views';
import { apiGet } from './tableDesk';

let browser: Browser;
let sidecar: Sidecar;
let desk: DashboardDesk;
/** The page of the tests that only read the desk (see readingDashboard). */
let reading: TamselApp;

beforeAll(async () => {
  const dataDir = makeTempDir('dashboard');
  await buildFixtureDesk(dataDir);
  desk = addDashboardRows(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'dashboard-e2e-key' })]);
  reading = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/dashboard' });
});

afterAll(async () => {
  await reading?.close();
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

const statCard = (page: Page, key: string) => page.getByTestId('stat-cards').locator(`[data-drag-key="${key}"]`);
const cardValue = async (page: Page, key: string) => (await statCard(page, key).innerText()).split('\n').map((s) => s.trim());
const region = (page: Page, name: string) => page.getByRole('region', { name });
const symbolChip = (page: Page) => region(page, 'Symbol').getByRole('button', { name: /^Change symbol / });
const counts = (page: Page) => page.getByTestId('open-positions-counts');

/** The Dashboard on an account, once its stat cards have loaded. */
async function openDashboard(account: string): Promise<Page> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/dashboard' });
  const page = app.main;
  await page.getByTestId(`account-${account}`).click();
  await ready(page);
  return page;
}

async function ready(page: Page): Promise<void> {
  await expect.poll(() => page.getByTestId('stat-cards').isVisible()).toBe(true);
  await expect.poll(() => page.getByTestId('open-positions-counts').isVisible()).toBe(true);
}

async function chooseRange(page: Page, label: RegExp): Promise<void> {
  await region(page, 'Date range').locator('button[aria-haspopup="dialog"]').click();
  await page.getByRole('dialog', { name: 'Date range' }).getByRole('button', { name: label }).click();
}

/**
 * The tests that only read the desk share one started page. Each takes it, as a user would,
 * to the start a fresh Dashboard on `account` has: the first range of the window, no symbol,
 * the account chosen in the sidebar and its answers in.
 */
async function readingDashboard(account: string): Promise<Page> {
  const page = reading.main;
  await page.keyboard.press('Escape');
  await chooseRange(page, /^Today/);
  await expect.poll(() => page.getByRole('dialog', { name: 'Date range' }).count()).toBe(0);
  if ((await symbolChip(page).count()) > 0) await region(page, 'Symbol').getByRole('button', { name: 'Clear symbol' }).click();
  await expect.poll(() => symbolChip(page).count()).toBe(0);
  const from = reading.requests.length;
  await page.getByTestId(`account-${account}`).click();
  await expect.poll(() => page.getByTestId(`account-${account}`).getAttribute('aria-current')).toBe('true');
  await ready(page);
  await afterAnswers(page, reading.requests.slice(from));
  return page;
}

describe('stat cards', () => {
  it('Net Liq shows the latest snapshot with its buying power', async () => {
    const page = await readingDashboard(SYNCED_ACCOUNT);
    const summary = await apiGet<SummaryAnswer>(sidecar, `/summary?account=${SYNCED_ACCOUNT}&earnings_days=14`);
    expect(summary.nlv).toBe(61234.5);
    await expect.poll(() => cardValue(page, 'nlv')).toEqual(['NET LIQ', formatMoney(summary.nlv), `Buying Power ${formatMoney(summary.buying_power)}`]);
  });

  it('Portfolio Health shows once ticked, steps its slides, and keeps its slide and a dragged order over a reload', async () => {
    const page = await openDashboard(SYNCED_ACCOUNT);
    expect(await statCard(page, 'portfolio_health').count()).toBe(0);
    await page.getByRole('button', { name: 'Customize' }).click();
    await page.getByRole('group', { name: 'STAT CARDS' }).getByLabel('Portfolio Health').check();
    await page.mouse.click(5, 5);
    const health = statCard(page, 'portfolio_health');
    const slide = async () => (await health.innerText()).split('\n')[2];
    await expect.poll(slide).toBe('Buying Power');
    await health.click();
    expect(await slide()).toBe('CSP Notional Obligation');
    await health.click();
    expect(await slide()).toBe('Capital Utilization');

    // Cash dragged onto Net Liq takes its place.
    const from = await statCard(page, 'cash').boundingBox();
    const to = await statCard(page, 'nlv').boundingBox();
    if (!from || !to) throw new Error('cards not on screen');
    await page.mouse.move(from.x + 20, from.y + 20);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 24, { steps: 3 });
    await page.mouse.move(to.x + 30, to.y + 20, { steps: 6 });
    await page.mouse.up();
    const order = () => page.getByTestId('stat-cards').locator('[data-drag-key]').evaluateAll((els) => els.map((e) => e.getAttribute('data-drag-key')));
    await expect.poll(order).toEqual(['cash', 'nlv', 'total_pnl', 'realized', 'unrealized', 'proceeds', 'portfolio_health']);
    expect(await slide()).toBe('Capital Utilization');

    await page.reload();
    await page.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
    await ready(page);
    // The cards that wait on their own answers join the row as those arrive.
    await expect.poll(order).toEqual(['cash', 'nlv', 'total_pnl', 'realized', 'unrealized', 'proceeds', 'portfolio_health']);
    await expect.poll(slide).toBe('Capital Utilization');
  });
});

describe('P&L figures', () => {
  it('under "YTD" Total P&L equals Realized P&L and the chart is captioned with the range', async () => {
    const page = await readingDashboard(SYNCED_ACCOUNT);
    await chooseRange(page, /^YTD/);
    await expect.poll(() => page.getByTestId('charts-row').innerText()).toContain('YTD');
    const realized = (await cardValue(page, 'realized'))[1];
    expect(realized).toMatch(/^\$/);
    await expect.poll(async () => (await cardValue(page, 'total_pnl'))[1]).toBe(realized);
  });

  it('under "Today" with a symbol, Realized and Unrealized are that symbol\'s P&L row', async () => {
    const page = await readingDashboard(SYNCED_ACCOUNT);
    const pnl = await apiGet<PnlAnswer>(sidecar, `/pnl?account=${SYNCED_ACCOUNT}`);
    const ko = pnl.by_underlying?.find((r) => r.symbol === 'KO');
    if (!ko) throw new Error('no KO row');
    await page.getByTestId('cost-basis').getByRole('button', { name: /^KO/ }).click();
    await expect.poll(() => symbolChip(page).innerText()).toBe('KO');
    await expect.poll(async () => (await cardValue(page, 'realized'))[1]).toBe(formatMoney(Math.abs(ko.realized ?? 0)));
    expect((await cardValue(page, 'unrealized'))[1]).toBe(formatMoney(Math.abs(ko.unrealized ?? 0)));
    expect(ko.realized).not.toBe(pnl.net_realized);
  });
});

describe('the realized P&L chart', () => {
  it('a symbol whose curve stays under $1,000 reads on a dollar scale of several distinct ticks', async () => {
    const pnl = await apiGet<PnlAnswer>(sidecar, `/pnl?account=${SYNCED_ACCOUNT}`);
    let small: string | undefined;
    for (const row of pnl.by_underlying ?? []) {
      const history = await apiGet<{ date: string; cumulative: number }[]>(sidecar, `/pnl/history?account=${SYNCED_ACCOUNT}&underlying=${row.symbol}`);
      const peak = Math.max(...history.map((p) => Math.abs(p.cumulative)));
      if (history.length > 1 && peak > 100 && peak < 1000) {
        small = row.symbol;
        break;
      }
    }
    if (!small) throw new Error('the fixture desk has no symbol whose realized curve stays between $100 and $1,000');
    const page = await readingDashboard(SYNCED_ACCOUNT);
    const field = region(page, 'Symbol').getByPlaceholder('Filter symbol…');
    await field.click();
    await field.fill(small);
    await page.getByRole('listbox', { name: 'Symbols' }).locator(`[data-symbol="${small}"]`).click();
    await expect.poll(() => symbolChip(page).innerText()).toBe(small);
    // The value axis's ticks are the money ones; the date axis's read MM/DD.
    const ticks = async () =>
      (await page.getByTestId('realized-chart').locator('.recharts-cartesian-axis-tick-value').allTextContents()).filter((t) => !/^\d\d\/\d\d$/.test(t));
    await expect.poll(async () => (await ticks()).length).toBeGreaterThan(1);
    const labels = await ticks();
    expect(new Set(labels).size).toBe(labels.length);
    for (const label of labels) expect(label).toMatch(/^(−)?\$\d{1,3}$/);
  });
});

describe('expiring soon', () => {
  it('the put expiring tomorrow below its strike is listed ITM; a click sets the symbol and narrows the table, a second clears it', async () => {
    const page = await readingDashboard(IMPORTED_ACCOUNT);
    const panel = page.getByTestId('expiring-soon');
    await expect.poll(() => panel.locator('div').first().innerText()).toBe('EXPIRING SOON — 1 position');
    const row = panel.locator(`[data-expiring="${desk.expiring.underlying}"]`);
    // "Tomorrow" is one day away in New York, where expiries are counted, except in the hours
    // after midnight UTC: the sidecar's own count is the one shown.
    const answer = await apiGet<PositionRow[]>(sidecar, `/positions?account=${IMPORTED_ACCOUNT}`);
    const dte = answer.find((r) => r.underlying_symbol === desk.expiring.underlying)?.current_dte;
    expect(dte === 1 || dte === 2).toBe(true);
    const text = await row.innerText();
    expect(text.startsWith(`${dte}d`)).toBe(true);
    expect(text).toContain('ITM');
    expect(text).toContain(`Put $${desk.expiring.strike}`);
    await expect.poll(() => counts(page).innerText()).toBe('2 options · 1 equity');

    await row.click();
    await expect.poll(() => symbolChip(page).innerText()).toBe(desk.expiring.underlying);
    await expect.poll(() => counts(page).innerText()).toBe('1 options · 0 equity');
    expect(await page.getByTestId('open-positions').locator('tbody tr[data-position]').count()).toBe(1);

    await row.click();
    await expect.poll(() => symbolChip(page).count()).toBe(0);
    await expect.poll(() => counts(page).innerText()).toBe('2 options · 1 equity');
  });
});

describe('the page as a user sees it', () => {
  const showAccount = (account: string) => async (p: Page) => {
    await p.getByTestId(`account-${account}`).click();
    await ready(p);
    await expect.poll(() => p.getByTestId('realized-chart').count()).toBe(1);
  };

  // The views of the synced account open over the same started page: one start per look, each
  // view closed again as a user closes it before the next opens.
  it('saves dashboard, the Customize menu and the open-positions table grouped, in both themes at both zooms', async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/dashboard' });
    const table = (p: Page) => p.getByTestId('open-positions');
    const files = await captureViews(app.main, ready, [
      { name: 'dashboard', show: showAccount(SYNCED_ACCOUNT) },
      {
        name: 'dashboard-customize-menu',
        show: (p) => p.getByRole('button', { name: 'Customize' }).click(),
        // A press outside closes it.
        leave: async (p) => {
          await p.mouse.click(5, 5);
          await expect.poll(() => p.getByRole('dialog', { name: 'Customize' }).count()).toBe(0);
          await dropFocus(p);
        },
      },
      {
        name: 'dashboard-positions-grouped',
        show: async (p) => {
          await table(p).getByRole('button', { name: 'Underlying', exact: true }).click();
          await table(p).locator('tr[data-group-header="KO"]').click();
          await p.evaluate(() => document.querySelector('[data-testid="open-positions"]')?.scrollIntoView({ block: 'end' }));
        },
      },
    ], { fresh: true });
    expect(files).toHaveLength(12);
  });

  // Another account is another start: the page would first show the one it started on.
  it('saves dashboard-imported in both themes at both zooms', async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/dashboard' });
    expect(await captureView(app.main, 'dashboard-imported', ready, showAccount(IMPORTED_ACCOUNT), { fresh: true })).toHaveLength(4);
  });

  it('a desk without accounts shows the quote of the day in place of the chart', async () => {
    const empty = await startSidecar({ dataDir: makeTempDir('dashboard-empty'), apiKey: 'dashboard-empty-key' });
    try {
      const app = await TamselApp.open(browser, { sidecar: empty, apiKey: empty.apiKey, path: '/dashboard' });
      const page = app.main;
      // A desk without accounts opens the settings drawer over the page by itself.
      const closeDrawer = async (p: Page) => {
        await p.getByRole('dialog', { name: 'Settings' }).waitFor();
        await p.getByRole('button', { name: 'Close settings' }).click();
      };
      const stats = async (p: Page) => {
        await expect.poll(() => p.getByTestId('stat-cards').isVisible()).toBe(true);
      };
      await captureView(page, 'dashboard-empty-desk', stats, closeDrawer, { fresh: true });
      // The page as the last look left it: the drawer closed over the desk.
      const quote = INVESTING_QUOTES[quoteIndex(new Date(), INVESTING_QUOTES.length)]!;
      await expect.poll(() => page.getByTestId('quote-of-the-day').innerText()).toBe(`“${quote.text}”\n— ${quote.author}`);
      expect(await page.getByTestId('realized-chart').count()).toBe(0);
    } finally {
      await empty.stop();
    }
  });
});
