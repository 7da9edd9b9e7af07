// Exit signals on the real positions of the fixture desk, in the test-only page of the
// end-to-end build: the labels, the override menu, the table's columns, the assignment
// popover, the placement of the popovers at zoom 1.5 and the strategy picker.

import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EXIT_SIGNALS_PATH } from './page/extraRoutes';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { LOOKS, lookStorage, saveView } from './harness/views';

let browser: Browser;
let sidecar: Sidecar;

beforeAll(async () => {
  const dataDir = makeTempDir('signals');
  await buildFixtureDesk(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'signals-e2e-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

/** The covered-call target under which the fixture's expiring call lets itself expire. */
const LET_EXPIRE_SETTINGS = { ccAboveCbCloseTarget: 92 };

async function openPage(localStorage: Record<string, string> = {}): Promise<{ app: TamselApp; page: Page }> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: EXIT_SIGNALS_PATH, localStorage });
  const page = app.main;
  await expect.poll(() => page.locator('tbody tr').count()).toBeGreaterThan(5);
  return { app, page };
}

/** The row of the open option on `underlying` (by its OCC symbol), or of shares when `shares`. */
const rowOf = (page: Page, underlying: string, shares = false) =>
  page.locator('tbody tr').filter({
    has: page.locator('td', { hasText: new RegExp(shares ? `^${underlying}$` : `^${underlying}\\s+\\d{6}[CP]\\d{8}$`) }),
  });
const badgeOf = (page: Page, underlying: string) => rowOf(page, underlying).locator('td').last();
const headerKeys = (page: Page) => page.locator('thead th').evaluateAll((ths) => ths.map((th) => th.getAttribute('data-col-key')));
const header = (page: Page, key: string) => page.locator(`thead th[data-col-key="${key}"]`);

async function box(l: Locator) {
  const b = await l.boundingBox();
  if (!b) throw new Error('not on screen');
  return b;
}

describe('exit signals of the fixture desk', () => {
  it('labels every short option by the rule and leaves other rows without a signal', async () => {
    const { page } = await openPage();
    const labels = async () =>
      Object.fromEntries(
        await Promise.all(
          ['AAPL', 'KO', 'JPM', 'XOM', 'PLTR', 'INTC', 'T'].map(async (u) => [u, (await badgeOf(page, u).innerText()).trim()]),
        ),
      );
    expect(await labels()).toEqual({
      AAPL: 'HOLD',
      KO: 'HOLD',
      JPM: 'CLOSE',
      XOM: 'CLOSE ⚠',
      PLTR: 'ROLL',
      INTC: 'ACCEPT ASSIGNMENT',
      // Its default target is met before it could let itself expire.
      T: 'CLOSE',
    });
    expect(await rowOf(page, 'SPY', true).locator('td').last().innerText()).toBe('—');
    expect(await badgeOf(page, 'XOM').locator('[data-signal]').getAttribute('title')).toBe('Floor breach — premium remaining below threshold');
  });

  it('with a covered-call target above 90% the expiring call is let expire', async () => {
    const { page } = await openPage({ orvell_settings: JSON.stringify(LET_EXPIRE_SETTINGS) });
    await expect.poll(() => badgeOf(page, 'T').innerText()).toBe('LET EXPIRE');
    expect(await badgeOf(page, 'KO').innerText()).toBe('HOLD');
  });
});

describe('override menu', () => {
  it('near the bottom-right corner opens up and left of the pointer; an override is dashed, kept after a reload, and Auto gives the rule back', async () => {
    const { page } = await openPage();
    const row = rowOf(page, 'PLTR');
    let r = await box(row);
    // The window shrunk so that the row sits in its bottom-right corner.
    await page.setViewportSize({ width: Math.round(r.x + r.width + 20), height: Math.round(r.y + r.height + 10) });
    r = await box(row);
    const pointer = { x: r.x + r.width - 12, y: r.y + r.height - 4 };
    await page.mouse.click(pointer.x, pointer.y, { button: 'right' });
    const menu = page.getByRole('menu', { name: 'Override exit signal' });
    await expect.poll(() => menu.isVisible()).toBe(true);
    expect(await menu.innerText()).toMatch(/^OVERRIDE EXIT SIGNAL\s+HOLD\s+ROLL\s+CLOSE\s+ACCEPT ASSIGNMENT\s+LET EXPIRE$/);
    const m = await box(menu);
    expect(m.x + m.width).toBeLessThanOrEqual(pointer.x + 1);
    expect(m.y + m.height).toBeLessThanOrEqual(pointer.y + 1);
    expect(m.x).toBeGreaterThanOrEqual(8);

    await menu.getByRole('menuitem', { name: 'CLOSE' }).click();
    expect(await menu.count()).toBe(0);
    const badge = badgeOf(page, 'PLTR').locator('[data-signal]');
    const looksOverridden = async () => ({
      text: await badge.innerText(),
      title: await badge.getAttribute('title'),
      border: await badge.evaluate((el) => getComputedStyle(el).borderTopStyle),
    });
    const overridden = { text: 'CLOSE', title: 'Override active — right-click to change', border: 'dashed' };
    expect(await looksOverridden()).toEqual(overridden);

    await page.reload();
    await expect.poll(() => looksOverridden().catch(() => null)).toEqual(overridden);

    await row.click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Auto (computed)' }).click();
    expect(await badge.innerText()).toBe('ROLL');
    expect(await badge.evaluate((el) => getComputedStyle(el).borderTopStyle)).toBe('solid');
  });

  it('Escape and a press outside close it without a change; other rows keep the normal menu', async () => {
    const { page } = await openPage();
    const menu = page.getByRole('menu', { name: 'Override exit signal' });
    await rowOf(page, 'AAPL').click({ button: 'right' });
    await expect.poll(() => menu.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    expect(await menu.count()).toBe(0);
    await rowOf(page, 'AAPL').click({ button: 'right' });
    await page.mouse.click(5, 5);
    expect(await menu.count()).toBe(0);
    expect(await badgeOf(page, 'AAPL').innerText()).toBe('HOLD');
    await rowOf(page, 'SPY', true).click({ button: 'right' });
    expect(await menu.count()).toBe(0);
  });
});

describe('table columns', () => {
  it('a dragged header stays moved after a reload, and the click that ended the drag does not sort', async () => {
    const { page } = await openPage();
    const from = await box(header(page, 'qty'));
    const to = await box(header(page, 'symbol'));
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 - 10, from.y + from.height / 2);
    await page.mouse.move(to.x + 30, to.y + to.height / 2, { steps: 5 });
    await page.mouse.up();
    const moved = ['qty', 'symbol', 'underlying', 'type', 'strike', 'unrealized', 'dte', 'phase', 'strategy', 'exit'];
    expect(await headerKeys(page)).toEqual(moved);
    expect(await page.locator('thead').innerText()).not.toMatch(/[↑↓]/);
    expect(await page.evaluate(() => localStorage.getItem('cols:sortKey:exit-signals'))).toBeNull();

    await page.reload();
    await expect.poll(() => headerKeys(page)).toEqual(moved);
    // A plain click still sorts.
    await header(page, 'qty').click();
    expect(await header(page, 'qty').innerText()).toContain('↑');
  });

  it('a resize stops at 40 px and is back to the defined width after a reload', async () => {
    const { page } = await openPage();
    const strike = await box(header(page, 'strike'));
    expect(Math.round(strike.width)).toBe(75);
    await page.mouse.move(strike.x + strike.width - 2, strike.y + strike.height / 2);
    await page.mouse.down();
    await page.mouse.move(strike.x + strike.width - 60, strike.y + strike.height / 2, { steps: 3 });
    expect(Math.round((await box(header(page, 'strike'))).width)).toBe(40);
    await page.mouse.move(strike.x - 200, strike.y + strike.height / 2, { steps: 3 });
    await page.mouse.up();
    expect(Math.round((await box(header(page, 'strike'))).width)).toBe(40);
    // No sort came of the resize.
    expect(await page.locator('thead').innerText()).not.toMatch(/[↑↓]/);

    await page.reload();
    await expect.poll(async () => Math.round((await box(header(page, 'strike'))).width)).toBe(75);
  });

  it('a double click on the edge fits the column to its widest cell', async () => {
    const { page } = await openPage();
    const symbol = await box(header(page, 'symbol'));
    await page.mouse.dblclick(symbol.x + symbol.width - 2, symbol.y + symbol.height / 2);
    const fitted = Math.round((await box(header(page, 'symbol'))).width);
    // The OCC symbols are 21 characters: the fit moves the column off its defined 200 px to
    // about their width, well over 40.
    expect(fitted).not.toBe(200);
    expect(fitted).toBeLessThan(240);
    expect(fitted).toBeGreaterThan(100);
    const cells = await rowOf(page, 'JPM').locator('td').first().evaluate((td) => td.scrollWidth <= td.clientWidth);
    expect(cells).toBe(true);
  });
});

describe('popovers', () => {
  it('ACCEPT ASSIGNMENT opens what the assignment delivers, with the planning question unavailable without Anthropic', async () => {
    const { page } = await openPage();
    await badgeOf(page, 'INTC').getByRole('button').click();
    const pop = page.getByRole('dialog', { name: 'Accept Assignment' });
    await expect.poll(() => pop.isVisible()).toBe(true);
    const text = await pop.innerText();
    expect(text).toContain('INTC $22P');
    // No cost basis yet in the put phase: the strike less the $80 of premium per share.
    expect(text).toMatch(/Shares\s+100/i);
    expect(text).toMatch(/Eff\. Cost\/Sh\s+\$21\.20/i);
    expect(text).toMatch(/Buying Power\s+\$2,120/i);
    expect(text).toContain('You will own 100 shares of INTC at an effective cost of $21.20/share. Consider writing a covered call above your cost basis.');
    expect(text).toContain('Connect Anthropic in Settings to use Ask Intelligence.');
    const plan = pop.getByRole('button', { name: 'Plan Next CC' });
    expect(await plan.isDisabled()).toBe(true);
    expect(await plan.getAttribute('title')).toBe('Connect Anthropic in Settings');
    await page.keyboard.press('Escape');
    expect(await pop.count()).toBe(0);
  });

  it('at zoom 1.5 a popover from the first row flips below its badge and stays attached to it', async () => {
    const { page } = await openPage({ tamsel_zoom: '1.5' });
    // Sorted by signal: a CLOSE badge in the first row.
    await header(page, 'exit').click();
    const first = page.locator('tbody tr').first();
    expect(await first.locator('[data-signal]').innerText()).toMatch(/^CLOSE/);
    const badge = first.locator('[data-signal]');
    await badge.click();
    const pop = page.getByRole('dialog', { name: 'Close Suggestion' });
    await expect.poll(() => pop.isVisible()).toBe(true);
    expect(await pop.getAttribute('data-side')).toBe('below');
    const b = await box(badge);
    const p = await box(pop);
    const area = await box(page.getByTestId('table-area'));
    // 8 px under the badge in the zoomed page, and never over the region above the table.
    expect(Math.abs(p.y - (b.y + b.height) - 8 * 1.5)).toBeLessThan(2);
    expect(p.y).toBeGreaterThanOrEqual(area.y);
    const arrow = await box(pop.locator('[aria-hidden="true"]').first());
    expect(Math.abs(arrow.x + arrow.width / 2 - (b.x + b.width / 2))).toBeLessThan(3);
    await pop.getByRole('button', { name: 'Close' }).click();
    expect(await pop.count()).toBe(0);
  });
});

describe('strategy picker', () => {
  it('puts a position into a book of its account and takes it out again, through the sidecar', async () => {
    const created = await fetch(`${sidecar.origin}/api/books`, {
      method: 'POST',
      headers: { 'X-API-Key': sidecar.apiKey, 'Content-Type': 'application/json' },
      body: JSON.stringify({ account: SYNCED_ACCOUNT, name: 'Wheel', color: '#22c55e' }),
    });
    expect(created.status).toBe(200);
    const { page } = await openPage();
    const cell = rowOf(page, 'JPM').locator('td').nth(8);
    expect(await cell.innerText()).toMatch(/Unassigned/);
    await cell.getByRole('button').click();
    const menu = page.getByRole('menu', { name: 'Strategy' });
    await menu.getByRole('menuitem', { name: 'Wheel' }).click();
    // The menu stays open; the row follows the sidecar's answer.
    await expect.poll(() => cell.innerText()).toMatch(/Wheel/);
    expect(await menu.isVisible()).toBe(true);
    expect(await menu.getByRole('button', { name: 'Wheel (primary)' }).count()).toBe(1);

    await menu.getByRole('menuitem', { name: 'Unassigned' }).click();
    expect(await menu.count()).toBe(0);
    await expect.poll(() => cell.innerText()).toMatch(/Unassigned/);
  });
});

describe('views', () => {
  it.each(LOOKS)('the table, the assignment popover, the override menu and the strategy picker ($theme, zoom $zoom)', async (look) => {
    const { page } = await openPage(lookStorage(look));
    await saveView(page, 'exit-signals-table', look);

    await badgeOf(page, 'INTC').getByRole('button').click();
    await expect.poll(() => page.getByRole('dialog', { name: 'Accept Assignment' }).isVisible()).toBe(true);
    await saveView(page, 'exit-signals-assignment-popover', look);
    await page.keyboard.press('Escape');

    await rowOf(page, 'KO').click({ button: 'right', position: { x: 400, y: 10 } });
    await expect.poll(() => page.getByRole('menu', { name: 'Override exit signal' }).isVisible()).toBe(true);
    await saveView(page, 'exit-signals-override-menu', look);
    await page.keyboard.press('Escape');

    // Scrolled into view first: the menu closes on any scroll.
    const picker = rowOf(page, 'AAPL').locator('td').nth(8).getByRole('button');
    await picker.scrollIntoViewIfNeeded();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await picker.click();
    await expect.poll(() => page.getByRole('menu', { name: 'Strategy' }).isVisible()).toBe(true);
    await saveView(page, 'exit-signals-strategy-picker', look);
  });
});

describe('views with Tradier and Anthropic', () => {
  // What the sidecar answers with both connected, stubbed in the browser: the candidate table
  // and live prices can only be looked at so on a machine without either.
  async function stubConnected(app: TamselApp): Promise<void> {
    const answer = (body: unknown) => ({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify(body) });
    await app.context.route(/\/api\/credentials\/status$/, (route) => route.fulfill(answer({ ANTHROPIC_API_KEY: true, TRADIER_TOKEN: true })));
    await app.context.route(/\/api\/positions\/\d+\/roll-suggestions$/, (route) =>
      route.fulfill(
        answer({
          option_type: 'P',
          candidates: [
            { strike: 25.0, expiration: '2027-01-22', dte: 37, delta: -0.3105, mid: 1.35, net_credit_total: 14.5, label: '$25.0 exp 2027-01-22 (37 DTE)' },
            { strike: 24.0, expiration: '2027-01-29', dte: 44, delta: -0.2511, mid: 1.02, net_credit_total: -18.0, label: '$24.0 exp 2027-01-29 (44 DTE)' },
            { strike: 23.5, expiration: '2027-01-22', dte: 37, delta: null, mid: 0.61, net_credit_total: null, label: '$23.5 exp 2027-01-22 (37 DTE)' },
          ],
        }),
      ),
    );
    await app.context.route(/\/api\/positions\/\d+\/close-suggestion$/, (route) =>
      route.fulfill(answer({ strike: 190, option_type: 'P', expiration: '2027-01-03', bid: 0.38, ask: 0.44, mid: 0.41, recommended_limit: 0.4, reason: 'Close target hit — 80.0% captured', price_source: 'tradier' })),
    );
  }

  it.each(LOOKS)('the roll candidates and a live close price ($theme, zoom $zoom)', async (look) => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: EXIT_SIGNALS_PATH, localStorage: lookStorage(look) });
    await stubConnected(app);
    const page = app.main;
    await expect.poll(() => page.locator('tbody tr').count()).toBeGreaterThan(5);
    await badgeOf(page, 'PLTR').getByRole('button').click();
    const roll = page.getByRole('dialog', { name: 'Roll Candidates' });
    await expect.poll(() => roll.getByRole('button', { name: 'Ask Intelligence' }).count()).toBe(3);
    expect(await roll.getByRole('button', { name: 'Ask Intelligence' }).first().isDisabled()).toBe(false);
    await saveView(page, 'exit-signals-roll-candidates', look);
    await page.keyboard.press('Escape');
    await badgeOf(page, 'JPM').getByRole('button').click();
    await expect.poll(() => page.getByRole('dialog', { name: 'Close Suggestion' }).innerText()).toContain('$0.44');
    await saveView(page, 'exit-signals-close-live', look);

    // Asking hands the question to Intel in this window.
    await page.getByRole('dialog', { name: 'Close Suggestion' }).getByRole('button', { name: 'Ask Intelligence' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe('/intel/JPM');
    expect(await page.evaluate(() => localStorage.getItem('tamsel-intel-prefill'))).toMatch(/^Should I close my JPM \$190 put expiring 2027-01-03 at a limit of \$0\.40\? Close target hit/);
  });
});
