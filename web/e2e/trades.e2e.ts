// The Trades page on the fixture desk against the real sidecar: the fill count under an
// action filter, the running total, filing a folded group into a new strategy and the
// primary dot.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { signedAmount } from '../src/lib/positionsView';
import { cumulativeById, groupNet, type TradesAnswer } from '../src/lib/tradesView';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { captureView } from './harness/views';
import { addTableRows, apiGet } from './tableDesk';

let browser: Browser;
let sidecar: Sidecar;

beforeAll(async () => {
  const dataDir = makeTempDir('trades');
  await buildFixtureDesk(dataDir);
  addTableRows(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'trades-e2e-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

const total = (page: Page) => page.getByTestId('trades-total');
const rows = (page: Page) => page.locator('tbody tr[data-trade]');
const groupHeader = (page: Page, label: string) => page.locator(`tr[data-group-header="${label}"]`);
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

async function openTrades(storage: Record<string, string> = {}): Promise<Page> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/trades', localStorage: storage });
  const page = app.main;
  await chooseFirstAccount(page);
  return page;
}

async function chooseFirstAccount(page: Page): Promise<void> {
  await page.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
  await expect.poll(() => page.locator('tbody tr').count()).toBeGreaterThan(1);
}

const columnValues = (page: Page, key: string) =>
  page.evaluate((k) => {
    const keys = [...document.querySelectorAll('thead th')].map((th) => th.getAttribute('data-col-key'));
    const at = keys.indexOf(k);
    return [...document.querySelectorAll('tbody tr[data-trade]')].map((tr) => (tr.children[at] as HTMLElement | undefined)?.innerText ?? '');
  }, key);

describe('fills', () => {
  it('counts every matching fill, keeps the count under "BTO", and the newest fill carries the running total of them all', async () => {
    const answer = await apiGet<TradesAnswer>(sidecar, `/trades?account=${SYNCED_ACCOUNT}`);
    const page = await openTrades({ trades_groupBy: 'none' });
    await expect.poll(() => total(page).innerText()).toBe(`${answer.total} fills`);
    expect(answer.total).toBe(answer.trades.length);
    await expect.poll(() => rows(page).count()).toBe(answer.trades.length);

    await page.getByRole('button', { name: 'Columns' }).click();
    await page.getByRole('group', { name: 'Columns' }).getByLabel('Cumulative').check();
    // A press outside closes the list.
    await total(page).click();
    await expect.poll(() => page.getByRole('group', { name: 'Columns' }).count()).toBe(0);
    const sum = signedAmount(groupNet(answer.trades));
    await expect.poll(async () => (await columnValues(page, 'cumulative'))[0]).toBe(sum);

    await button(page, 'BTO').click();
    const bto = answer.trades.filter((t) => t.action === 'BTO');
    await expect.poll(() => rows(page).count()).toBe(bto.length);
    expect(bto.length).toBeGreaterThan(0);
    expect(new Set(await columnValues(page, 'action'))).toEqual(new Set(['BTO']));
    expect(await total(page).innerText()).toBe(`${answer.total} fills`);
    // Each fill keeps its total over all fills, not over the BTO ones.
    const running = cumulativeById(answer.trades);
    expect(await columnValues(page, 'cumulative')).toEqual(bto.map((t) => signedAmount(running.get(t.id)!)));
    await button(page, 'BTO').click();
    await expect.poll(() => rows(page).count()).toBe(answer.trades.length);
  });
});

describe('strategies', () => {
  it('a click on a folded group selects its fills; a new strategy takes them as primary; the primary dot unsets it', async () => {
    const answer = await apiGet<TradesAnswer>(sidecar, `/trades?account=${SYNCED_ACCOUNT}`);
    const ko = answer.trades.filter((t) => t.underlying_symbol === 'KO');
    const page = await openTrades({ trades_groupBy: 'underlying', trades_expandedGroups: '[]' });
    await page.getByRole('button', { name: /Select$/ }).click();
    const header = groupHeader(page, 'KO');
    expect(await header.getAttribute('title')).toBe('Click to select/deselect all in group');
    await header.click();
    const bar = page.getByRole('toolbar', { name: 'Selection' });
    await expect.poll(() => bar.innerText()).toContain(`${ko.length} selected`);
    expect(await header.innerText()).toContain(`${ko.length} selected`);
    // Still folded.
    expect(await rows(page).count()).toBe(0);

    await bar.getByRole('button', { name: '+ Add to Strategy' }).click();
    await page.getByRole('menuitem', { name: '+ New strategy…' }).click();
    const name = page.getByPlaceholder('Strategy name…');
    expect(await name.evaluate((el) => el === document.activeElement)).toBe(true);
    const create = page.getByRole('button', { name: 'Create strategy' });
    await name.fill('   ');
    expect(await create.isDisabled()).toBe(true);
    await name.fill('  KO Wheel ');
    await create.click();
    await expect.poll(() => bar.count()).toBe(0);
    const strategies = page.getByRole('complementary', { name: 'Sidebar' }).getByRole('region', { name: 'Strategies' });
    await expect.poll(() => strategies.innerText()).toMatch(new RegExp(`KO Wheel\\s+${ko.length}`));
    // Selection mode stays on.
    expect(await page.getByRole('button', { name: /Selecting$/ }).count()).toBe(1);

    const after = await apiGet<TradesAnswer>(sidecar, `/trades?account=${SYNCED_ACCOUNT}`);
    const filed = after.trades.filter((t) => t.underlying_symbol === 'KO');
    const bookId = filed[0]?.primary_book_id;
    expect(typeof bookId).toBe('number');
    expect(filed.every((t) => t.primary_book_id === bookId && (t.book_ids ?? []).includes(bookId!))).toBe(true);

    await page.getByRole('button', { name: /Selecting$/ }).click();
    await header.click();
    const first = filed[0]!;
    const dot = page.locator(`tr[data-trade="${first.id}"] [data-book-dot="${bookId}"]`).first();
    expect(await dot.getAttribute('title')).toBe('KO Wheel (primary · click to unset)');
    await dot.click();
    await expect.poll(() => dot.getAttribute('title')).toBe('KO Wheel (click to set primary)');
    const unset = (await apiGet<TradesAnswer>(sidecar, `/trades?account=${SYNCED_ACCOUNT}`)).trades.find((t) => t.id === first.id)!;
    expect(unset.primary_book_id ?? null).toBeNull();
    expect(unset.book_ids).toContain(bookId);
  });
});

describe('views', () => {
  // Four looks of a view each: a page start in every theme and zoom.
  const VIEW_TIMEOUT = 120000;
  const GROUPED = { trades_groupBy: 'underlying', trades_expandedGroups: JSON.stringify(['KO', 'AMD']) };
  const open = () => TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/trades', localStorage: GROUPED });

  it('grouped by underlying with two groups open', { timeout: VIEW_TIMEOUT }, async () => {
    const app = await open();
    await captureView(app.main, 'trades-grouped', chooseFirstAccount, undefined, { fresh: true });
  });

  it('a group selected with the new-strategy field open', { timeout: VIEW_TIMEOUT }, async () => {
    const app = await open();
    await captureView(app.main, 'trades-bulk', chooseFirstAccount, async (p) => {
      await p.getByRole('button', { name: /Select$/ }).click();
      await groupHeader(p, 'KO').click();
      await p.getByRole('toolbar', { name: 'Selection' }).getByRole('button', { name: '+ Add to Strategy' }).click();
      await p.getByRole('menuitem', { name: '+ New strategy…' }).click();
    }, { fresh: true });
  });
});
