// The Calendar page on the fixture desk against the real sidecar: a day's P&L and trade
// count, the day and week links into the Trades page, and the jump to a range chosen in the
// sidebar and back.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatSignedPnl, type DailyPnl } from '../src/lib/calendarGrid';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { captureView } from './harness/views';
import { addTableRows, apiGet, type TableDesk } from './tableDesk';

let browser: Browser;
let sidecar: Sidecar;
let desk: TableDesk;

beforeAll(async () => {
  const dataDir = makeTempDir('calendar');
  await buildFixtureDesk(dataDir);
  desk = addTableRows(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'calendar-e2e-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const SHORT = MONTHS.map((m) => m.slice(0, 3));
/** "Mar 5, 2025" of a YYYY-MM-DD date. */
const label = (date: string) => {
  const [y, m, d] = date.split('-').map(Number) as [number, number, number];
  return `${SHORT[m - 1]} ${d}, ${y}`;
};
const addDays = (date: string, n: number) => new Date(Date.parse(`${date}T12:00:00Z`) + n * 86400000).toISOString().slice(0, 10);

const dayCell = (page: Page, date: string) => page.locator(`[data-date="${date}"]`);
const monthTitle = (page: Page) => page.getByTestId('calendar-month');

async function ready(page: Page): Promise<void> {
  await page.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
  await expect.poll(() => dayCell(page, desk.tradeDay).innerText()).toContain('TRADES');
}

async function openCalendar(): Promise<Page> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/calendar' });
  await ready(app.main);
  return app.main;
}

const stored = (page: Page) =>
  page.evaluate(() => ({ groupBy: localStorage.getItem('trades_groupBy'), expanded: JSON.parse(localStorage.getItem('trades_expandedGroups') ?? 'null') as unknown }));

describe('a day of three fills', () => {
  it('shows its signed P&L and "3 TRADES"; the link opens Trades by day with only that day open', async () => {
    const answer = await apiGet<DailyPnl[]>(sidecar, `/calendar?account=${SYNCED_ACCOUNT}`);
    const day = answer.find((d) => d.date === desk.tradeDay)!;
    expect(day.trade_count).toBe(3);
    const page = await openCalendar();
    const cell = dayCell(page, desk.tradeDay);
    expect(await cell.innerText()).toContain(formatSignedPnl(day.pnl));
    // Today's circle is the fixture's day.
    await expect.poll(() => cell.locator('[data-day-number]').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 255, 255)');

    await cell.getByRole('button', { name: '3 TRADES' }).click();
    await expect.poll(() => page.url()).toMatch(/\/trades$/);
    expect(await stored(page)).toEqual({ groupBy: 'date_day', expanded: [label(desk.tradeDay)] });
    expect(await page.getByRole('button', { name: 'Day', exact: true }).getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => page.locator('tbody tr[data-trade]').count()).toBe(3);
    const open = await page.locator('tr[data-group-header]').evaluateAll((trs) =>
      trs.filter((tr) => tr.nextElementSibling?.hasAttribute('data-trade')).map((tr) => tr.getAttribute('data-group-header')),
    );
    expect(open).toEqual([label(desk.tradeDay)]);
  });

  it('the week link opens the days of its row, Sunday to Saturday, with the fills its cell counts', async () => {
    const page = await openCalendar();
    // The row of the fixture's Sunday fill; today's fills are in it too unless today is Sunday.
    const week = page.locator(`[data-week="${desk.sunday}"]`);
    const count = Number(/(\d+) TRADES?/.exec(await week.innerText())?.[1]);
    const inMonth = desk.sunday.slice(0, 7) === desk.tradeDay.slice(0, 7);
    const rowDays = Array.from({ length: 7 }, (_, i) => addDays(desk.sunday, i)).filter((d) => d.slice(0, 7) === desk.tradeDay.slice(0, 7));
    await week.getByRole('button', { name: /TRADES?$/ }).click();
    await expect.poll(() => page.url()).toMatch(/\/trades$/);
    expect(await stored(page)).toEqual({ groupBy: 'date_day', expanded: rowDays.map(label) });
    expect(await page.getByRole('button', { name: 'Day', exact: true }).getAttribute('aria-pressed')).toBe('true');
    // The Trades page shows exactly the fills the weekly cell counted: the row's own Sunday among
    // them, none of the next Sunday's.
    await expect.poll(() => page.locator('tbody tr[data-trade]').count()).toBe(count);
    const open = await page.locator('tr[data-group-header]').evaluateAll((trs) =>
      trs.filter((tr) => tr.nextElementSibling?.hasAttribute('data-trade')).map((tr) => tr.getAttribute('data-group-header')),
    );
    if (inMonth) expect(open).toContain(label(desk.sunday));
    expect(open).not.toContain(label(addDays(desk.sunday, 7)));
  });
});

describe('the range of the sidebar', () => {
  it('"Last Month" moves the grid to last month; "Today" brings it back', async () => {
    const page = await openCalendar();
    const now = new Date();
    const current = `${MONTHS[now.getMonth()]} ${now.getFullYear()}`;
    const last = new Date(now.getFullYear(), now.getMonth() - 1, 1);
    expect(await monthTitle(page).innerText()).toBe(current);
    const range = page.getByRole('region', { name: 'Date range' });
    await range.getByRole('button', { expanded: false }).click();
    await page.getByRole('dialog', { name: 'Date range' }).getByRole('button', { name: /^Last Month/ }).click();
    await expect.poll(() => monthTitle(page).innerText()).toBe(`${MONTHS[last.getMonth()]} ${last.getFullYear()}`);
    await page.getByRole('button', { name: 'Today', exact: true }).click();
    await expect.poll(() => monthTitle(page).innerText()).toBe(current);
  });
});

describe('views', () => {
  it('saves the month of the fixture desk', { timeout: 120000 }, async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/calendar' });
    await captureView(app.main, 'calendar-month', ready, undefined, { fresh: true });
  });
});
