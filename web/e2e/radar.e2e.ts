// The Radar page on the fixture desk: the watch-list panel (create, rename, reorder, delete),
// the three screen views without Tradier and a covered-call run there followed to its end; then,
// on a desk with a slow Tradier on this machine, a long-call run found running when the page
// opens and stopped from its dialog, and a buy-write run followed while it runs. Every run is
// the sidecar's own child, started and watched through its run routes.

import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APP_ORIGIN, TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk } from './harness/desk';
import { startKeyring, type Keyring } from './harness/keyring';
import { SCREEN_LISTS_SQL, sidecarCall } from './harness/screenResults';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { runSql } from './harness/sqlite';
import { startTradierStub, universeCache, type TradierStub } from './harness/tradierStub';
import { LOOKS, lookStorage, saveView, startAnew, type Look } from './harness/views';

interface ListRow {
  id: number;
  name: string;
  owner: string;
}

interface RunLog {
  running: boolean;
  lines: string[];
  elapsed_seconds: number;
  last_completed?: string | null;
}

let browser: Browser;
let sidecar: Sidecar;
let tradierSidecar: Sidecar;
let tradier: TradierStub;
let keyring: Keyring;

const call = sidecarCall;

const lists = (side: Sidecar = sidecar) => call<ListRow[]>(side, 'GET', '/watchlists');
const listId = async (owner: string, side: Sidecar = sidecar) => (await lists(side)).find((l) => l.owner === owner)!.id;
const runLog = (side: Sidecar, kind: 'zilo/radar' | 'zilo/long-call') => call<RunLog>(side, 'GET', `/${kind}/run/log`);

async function removeUserLists(): Promise<void> {
  for (const l of await lists()) if (l.owner === 'user') await call(sidecar, 'DELETE', `/watchlists/${l.id}`);
}

// The long-call universe: F has deep in-the-money LEAPS; the symbols after it are the ones the
// slow Tradier holds back, one client time-out each, so the run stays at "[1/5]" for a while.
const LEAPS = (strike: number, bid: number, ask: number, delta: number) => [{ strike, bid, ask, delta, iv: 0.31, open_interest: 1200 }];
const MARKET = {
  F: { last: 12, chains: { 200: LEAPS(8, 4.2, 4.4, 0.88), 400: LEAPS(8, 4.5, 4.7, 0.86), 700: LEAPS(7, 5.6, 5.9, 0.87) } },
  SOFI: { last: 15 },
  PLTR: { last: 25 },
  INTC: { last: 21 },
  T: { last: 24 },
};
const HELD_BACK = new Set(['SOFI', 'PLTR', 'INTC', 'T']);

// The previous long-call results: a run that is stopped leaves them in place.
const PREVIOUS_LC_SQL = `INSERT INTO zilo_lc_evaluations (symbol, evaluated_at, rank, current_price, strike, expiration, dte, bid, ask, mid, delta, iv, open_interest, intrinsic_value, time_value, intrinsic_ratio, bid_ask_spread_pct, score, pass_filter, delta_ok, intrinsic_ratio_ok, iv_ok, oi_ok, spread_ok)
VALUES ('AMD', '2026-01-02T10:00:00', 1, 150, 110, '2027-06-17', 450, 48, 49, 48.5, 0.86, 0.44, 1200, 40, 8.5, 0.8247, 0.0204, 8.7, 1, 1, 1, 1, 1, 1);`;

beforeAll(async () => {
  const dataDir = makeTempDir('radar');
  await buildFixtureDesk(dataDir);
  runSql(`${dataDir}/desk.db`, SCREEN_LISTS_SQL);
  // A desk with Tradier but no broker account yet, whose universe is cached in its data folder.
  const tradierDir = makeTempDir('radar-tradier');
  fs.writeFileSync(path.join(tradierDir, 'universe_cache.json'), universeCache(Object.keys(MARKET)));
  // Its Tradier token is saved as Settings saves it, in a private keyring, where the runners read it.
  [tradier, keyring] = await Promise.all([startTradierStub(MARKET), startKeyring()]);
  const [b, s, t] = await Promise.all([
    launchBrowser(),
    startSidecar({ dataDir, apiKey: 'radar-e2e-key' }),
    startSidecar({ dataDir: tradierDir, apiKey: 'radar-tradier-key', env: { ...tradier.env, ...keyring.env } }),
  ]);
  [browser, sidecar, tradierSidecar] = [b, s, t];
  expect(await call(tradierSidecar, 'PUT', '/credentials', { key: 'TRADIER_TOKEN', value: tradier.token })).toEqual({ saved: true, configured: true });
  runSql(`${tradierDir}/desk.db`, SCREEN_LISTS_SQL);
  // The long-call route makes its table on first use.
  await call(tradierSidecar, 'GET', '/zilo/long-call');
  runSql(`${tradierDir}/desk.db`, PREVIOUS_LC_SQL);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop(), tradierSidecar?.stop()]);
  await Promise.all([tradier?.close(), keyring?.stop()]);
});

/** The paths of the page's requests, as it made them. */
interface Fetched {
  __fetched: string[];
}

interface Opened {
  app: TamselApp;
  page: Page;
}

/** The Radar page of a sidecar, opened as the sidebar would. */
async function openRadar(options: { side?: Sidecar; storage?: Record<string, string>; fakeClock?: boolean } = {}): Promise<Opened> {
  const side = options.side ?? sidecar;
  // With the test's clock the page starts on Help, so that the clock is in place before Radar's
  // own start.
  const app = await TamselApp.open(browser, { sidecar: side, apiKey: side.apiKey, path: options.fakeClock ? '/help' : '/radar', localStorage: options.storage });
  // The page's timers run on a clock the test moves on, and its requests are noted as it makes
  // them, so a quiet poll period takes no waiting.
  if (options.fakeClock) {
    await app.context.clock.install();
    await app.context.addInitScript(() => {
      const w = window as unknown as Fetched;
      const fetch = window.fetch.bind(window);
      w.__fetched = [];
      window.fetch = (input, init) => {
        w.__fetched.push(new URL(input instanceof Request ? input.url : String(input), location.href).pathname);
        return fetch(input, init);
      };
    });
  }
  const page = app.main;
  if (options.fakeClock) await page.goto(`${APP_ORIGIN}/radar`);
  await pageShown(page, side);
  return { app, page };
}

/** Waits for the page; a desk without accounts opens the settings drawer over it by itself, which these tests close. */
async function pageShown(page: Page, side: Sidecar): Promise<void> {
  await page.getByRole('navigation', { name: 'Watch lists' }).getByText('Put Screen').waitFor();
  const accounts = await call<unknown[]>(side, 'GET', '/accounts');
  if (accounts.length === 0) {
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await page.getByRole('button', { name: 'Close settings' }).click();
  }
}

/** The page anew in a look (the run, if any, is picked up again from its log). */
async function showIn(page: Page, side: Sidecar, look: Look): Promise<void> {
  await page.evaluate((stored) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, lookStorage(look));
  await page.reload();
  await pageShown(page, side);
}

const panel = (page: Page) => page.getByRole('navigation', { name: 'Watch lists' });
const userRows = (page: Page) => panel(page).locator('[data-list-id]');
const selectedName = (page: Page) => panel(page).locator('[aria-selected="true"]').innerText();
const main = (page: Page) => page.getByTestId('radar-main');

describe('watch-list panel', () => {
  it('a new list is selected and stays so after a reload; a double click renames it', async () => {
    await removeUserLists();
    const { page } = await openRadar();
    await panel(page).getByRole('button', { name: '+ New List' }).click();
    const field = panel(page).getByPlaceholder('List name…');
    await field.fill('Tech');
    await field.press('Enter');
    await expect.poll(() => selectedName(page)).toContain('Tech');
    const stored = await page.evaluate(() => localStorage.getItem('watchlist_selected_id'));
    const made = (await lists()).find((l) => l.name === 'Tech')!;
    expect(stored).toBe(String(made.id));
    await expect.poll(() => main(page).innerText()).toContain('No symbols yet — add one above');

    await page.reload();
    await expect.poll(() => selectedName(page)).toContain('Tech');

    await userRows(page).filter({ hasText: 'Tech' }).dblclick();
    const rename = panel(page).getByRole('textbox', { name: 'List name' });
    await rename.fill('Tech Giants');
    await rename.press('Enter');
    await expect.poll(async () => (await lists()).find((l) => l.id === made.id)?.name).toBe('Tech Giants');
    await expect.poll(() => selectedName(page)).toContain('Tech Giants');
  });

  it('dragging the third user list onto the first sends the new order, with the screens still above', async () => {
    await removeUserLists();
    const made: number[] = [];
    for (const name of ['Alpha', 'Beta', 'Gamma']) made.push((await call<{ id: number }>(sidecar, 'POST', '/watchlists', { name, color: '#3b82f6' })).id);
    const { page } = await openRadar();
    await expect.poll(() => userRows(page).count()).toBe(3);
    const reorder = page.waitForRequest((r) => r.url().endsWith('/api/watchlists/reorder') && r.method() === 'PATCH');
    const from = (await userRows(page).nth(2).boundingBox())!;
    const to = (await userRows(page).nth(0).boundingBox())!;
    await page.mouse.move(from.x + 60, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 60, from.y + from.height / 2 - 12, { steps: 3 });
    await page.mouse.move(to.x + 60, to.y + to.height / 2, { steps: 5 });
    await page.mouse.up();
    const sent = (await reorder).postDataJSON() as { order: number[] };
    expect(sent.order).toEqual([made[2], made[0], made[1]]);
    expect(await userRows(page).allInnerTexts()).toEqual([expect.stringContaining('Gamma'), expect.stringContaining('Alpha'), expect.stringContaining('Beta')]);
    const panelText = await panel(page).innerText();
    expect(panelText.indexOf('Long Call Screen')).toBeLessThan(panelText.indexOf('Gamma'));
    await page.reload();
    await expect.poll(() => userRows(page).allInnerTexts()).toEqual([
      expect.stringContaining('Gamma'),
      expect.stringContaining('Alpha'),
      expect.stringContaining('Beta'),
    ]);
  });

  it('"✕" asks before deleting; deleting the selected list selects the first other, a screen list', async () => {
    await removeUserLists();
    const tech = await call<{ id: number }>(sidecar, 'POST', '/watchlists', { name: 'Tech', color: '#22c55e' });
    const { page } = await openRadar({ storage: { watchlist_selected_id: String(tech.id) } });
    const row = userRows(page).filter({ hasText: 'Tech' });
    await row.hover();
    await row.getByTitle('Delete list').click();
    const confirm = page.getByRole('dialog');
    expect(await confirm.innerText()).toContain('Delete "Tech"?');
    expect(await confirm.innerText()).toContain('This will remove the list and all its symbols.');
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => selectedName(page)).toContain('Put Screen');
    expect((await lists()).some((l) => l.id === tech.id)).toBe(false);
  });
});

describe('screens without Tradier', () => {
  it('the put and long-call runs wait for Tradier; a covered-call run goes through its route to its end', async () => {
    const { page } = await openRadar({ storage: { watchlist_selected_id: String(await listId('brask')) } });
    const runButton = page.getByRole('button', { name: '↻ Run Scan' });
    expect(await runButton.isDisabled()).toBe(true);
    expect(await main(page).innerText()).toContain('Tradier API required');

    await panel(page).getByText('Long Call Screen').click();
    await expect.poll(() => main(page).innerText()).toContain('Deep ITM LEAPS calls');
    expect(await runButton.isDisabled()).toBe(true);
    expect(await main(page).innerText()).toContain('to run the Long Call Screen.');

    await panel(page).getByText('Covered Call Screen').click();
    await expect.poll(() => main(page).innerText()).toContain('Top covered call candidates');
    expect(await runButton.isDisabled()).toBe(false);
    expect(await main(page).innerText()).not.toContain('Tradier API required');
    await runButton.click();
    const confirm = page.getByRole('dialog', { name: '' }).filter({ hasText: 'Run Covered Call Screen — Owned?' });
    await confirm.getByText('Parameters', { exact: true }).click();
    await confirm.getByLabel('DTE Max').fill('30');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('cc_owned_params') ?? 'null') as Record<string, unknown> | null);
    expect(stored).toMatchObject({ dte_max: 30, dte_min: 14 });
    expect(await confirm.getByTestId('param-section-title').innerText()).toBe('Parameters •');
    const started = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/zilo/radar/run' && r.request().method() === 'POST');
    await confirm.getByRole('button', { name: 'Run Scan' }).click();
    const answer = await started;
    expect(answer.request().postDataJSON()).toEqual({ mode: 'owned', overrides: expect.objectContaining({ dte_max: 30, dte_min: 14 }) });
    expect(await answer.json()).toEqual({ status: 'started' });

    const indicator = page.getByRole('button', { name: /^Running — \d+s$/ });
    await indicator.click();
    await page.getByRole('dialog', { name: 'Covered Call Screen Running' }).waitFor();
    // Without a broker or Tradier the runner finds no data source and ends; the dialog stays open.
    const done = page.getByRole('dialog', { name: 'Covered Call Screen Complete' });
    await done.waitFor({ timeout: 20000 });
    expect(await done.getByTestId('run-progress-percent').innerText()).toBe('100%');
    const log = await done.getByTestId('run-progress-log').innerText();
    expect(log).toMatch(/Covered Call Screener — mode: owned/);
    expect(log).toMatch(/\d+ eligible position\(s\): /);
    expect(log).toContain('ERROR: No data source available');
    expect(await done.getByRole('button', { name: 'Stop' }).count()).toBe(0);
    await saveView(page, 'radar-covered-call-complete', LOOKS[0]!);
    await done.getByRole('button', { name: 'Hide' }).click();
    await runButton.waitFor();
    expect((await runLog(sidecar, 'zilo/radar')).running).toBe(false);
  });
});

describe('screens with Tradier', () => {
  it('a long-call run started through its route before the page opens shows as running at once; Stop ends it and keeps the results', async () => {
    tradier.answerSlowly(60000, (r) => HELD_BACK.has(r.query.get('symbol') ?? ''));
    const lc = await listId('zilo_lc', tradierSidecar);
    expect(await call(tradierSidecar, 'POST', '/zilo/long-call/run', { overrides: { price_max: 60 } })).toEqual({ status: 'started' });
    // The runner has scored F and waits on Tradier for SOFI.
    await expect.poll(async () => (await runLog(tradierSidecar, 'zilo/long-call')).lines.join('\n'), { timeout: 30000 }).toMatch(/\[1\/5\] F {2}\$8\.0 /);

    const { page } = await openRadar({ side: tradierSidecar, fakeClock: true, storage: { watchlist_selected_id: String(lc) } });
    const indicator = page.getByRole('button', { name: /^Running — \d+s$/ });
    await indicator.waitFor();
    expect(await indicator.getAttribute('title')).toBe('View Long Call Screen progress');
    expect(await main(page).innerText()).not.toContain('Tradier API required');
    expect(await page.getByTestId('radar-no-broker').count()).toBe(1);
    await page.locator('tr[data-group="AMD"]').waitFor();
    await indicator.click();
    const modal = page.getByRole('dialog', { name: 'Long Call Screen Running' });
    const log = await modal.getByTestId('run-progress-log').innerText();
    expect(log).toContain('Tradier connected (production).');
    expect(log).not.toContain('keychain');
    expect(log).toContain('5 candidates to evaluate (price $5–$60)');
    expect(log).toMatch(/\[1\/5\] F {2}\$8\.0 \d{4}-\d{2}-\d{2} \(\d+d\) {2}δ=0\.\d{2} {2}ratio=\d+% {2}mid=\$[\d.]+ {2}score=[\d.]+ ✓/);
    // 0.08 + 0.87 k/5 after "[k/5]" (each held-back symbol ends at the client's time-out, so a slow machine may see a later one).
    const [percent, shown] = await modal.evaluate((el) => ['run-progress-percent', 'run-progress-log'].map((id) => el.querySelector(`[data-testid="${id}"]`)?.textContent ?? ''));
    const counters = [...shown!.matchAll(/\[(\d)\/5\]/g)].map((m) => m[1]);
    expect({ '1': '25%', '2': '43%', '3': '60%', '4': '78%' }[counters.at(-1)!]).toBe(percent);

    // The dialog of a run in progress, in every look: each reload picks the run up again.
    for (const look of LOOKS) {
      await showIn(page, tradierSidecar, look);
      await indicator.click();
      await modal.getByTestId('run-progress-log').getByText('candidates to evaluate', { exact: false }).waitFor();
      await saveView(page, 'radar-long-call-progress', look);
      await modal.getByRole('button', { name: 'Hide' }).click();
    }

    await indicator.click();
    await page.evaluate(() => ((window as unknown as Fetched).__fetched = []));
    await modal.getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: '↻ Run Scan' }).waitFor();
    expect(await modal.count()).toBe(0);
    const stopped = await runLog(tradierSidecar, 'zilo/long-call');
    expect(stopped.running).toBe(false);
    expect(stopped.lines.join('\n')).not.toContain('Done:');
    // Two poll periods pass: the page neither polls the log nor reloads the results, and the previous ones stay.
    await page.clock.runFor(11000);
    const fetched = await page.evaluate(() => (window as unknown as Fetched).__fetched);
    expect(fetched.filter((p) => p.startsWith('/api/zilo/long-call'))).toEqual(['/api/zilo/long-call/run/stop']);
    expect(await page.locator('tr[data-group="AMD"]').count()).toBe(1);
    expect(await call<unknown[]>(tradierSidecar, 'GET', '/zilo/long-call')).toHaveLength(1);
  });
});

describe('covered calls with Tradier', () => {
  it('a buy-write run started from the page shows its log in the dialog while it runs', async () => {
    // The long-call results' passer, AMD, is the buy-write universe; its quote is held back.
    tradier.answerSlowly(60000, (r) => HELD_BACK.has(r.query.get('symbol') ?? '') || r.query.get('symbols') === 'AMD');
    const cc = await listId('zilo', tradierSidecar);
    const { page } = await openRadar({ side: tradierSidecar, fakeClock: true, storage: { watchlist_selected_id: String(cc), cc_mode: 'buy_write' } });
    // The page's timers wait for the test from here on.
    await page.clock.pauseAt(Date.now() + 1000);
    await page.getByRole('button', { name: '↻ Run Scan' }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: 'Run Covered Call Screen — Buy-Write?' });
    expect(await confirm.innerText()).toContain('Scans tickers that passed the latest Long Call screen for covered-call-eligible calls.');
    await confirm.getByRole('button', { name: 'Run Scan' }).click();
    const indicator = page.getByRole('button', { name: /^Running — \d+s$/ });
    await indicator.waitFor();
    expect(await indicator.getAttribute('title')).toBe('View Covered Call Screen progress');
    expect(await indicator.innerText()).toContain('Running — 0s');
    await expect.poll(async () => (await runLog(tradierSidecar, 'zilo/radar')).lines.join('\n'), { timeout: 20000 }).toContain('Sourcing ticker universe');

    await indicator.click();
    const modal = page.getByRole('dialog', { name: 'Covered Call Screen Running' });
    const log = modal.getByTestId('run-progress-log');
    expect(await log.innerText()).toBe('Waiting for output…');
    // The next poll brings the lines.
    await page.clock.runFor(5000);
    await expect.poll(() => log.innerText()).toContain('Sourcing ticker universe from the latest Long Call screen results...');
    expect(await log.innerText()).toContain('Covered Call Screener — mode: buy_write');
    // Lines, but no eligible positions nor a counter yet.
    expect(await modal.getByTestId('run-progress-percent').innerText()).toBe('2%');
    await saveView(page, 'radar-covered-call-progress', LOOKS[0]!);
  });
});

describe('views', () => {
  // A page a desk, started anew in each look's test (the page start is most of a view's cost).
  let started: { plain: Opened; tradier: Opened };
  beforeAll(async () => {
    const [plain, tradier] = await Promise.all([openRadar(), openRadar({ side: tradierSidecar })]);
    started = { plain, tradier };
  });
  afterAll(async () => {
    await Promise.all(Object.values(started ?? {}).map((o) => o.app.close()));
  });

  /** The page anew in the look, on the list of `selected`, with nothing else stored. */
  async function startIn(opened: Opened, side: Sidecar, look: Look, selected: number): Promise<Page> {
    await startAnew(opened.page, { ...lookStorage(look), watchlist_selected_id: String(selected) });
    await pageShown(opened.page, side);
    return opened.page;
  }

  /** Waits until the main pane shows `text` and has nothing left loading. */
  async function shown(page: Page, text: string): Promise<void> {
    await expect
      .poll(async () => {
        const now = await main(page).innerText();
        return now.includes(text) && !now.includes('Loading…');
      })
      .toBe(true);
  }

  async function shoot(look: Look) {
    await removeUserLists();
    const user = await call<{ id: number }>(sidecar, 'POST', '/watchlists', { name: 'Dividend Growers', color: '#f59e0b' });
    await call(sidecar, 'POST', `/watchlists/${user.id}/items`, { symbol: 'KO', notes: 'Add under 58' });
    const ids = { put: await listId('brask'), cc: await listId('zilo'), lc: await listId('zilo_lc') };
    const page = await startIn(started.plain, sidecar, look, ids.put);
    await shown(page, 'Tradier API required');
    await saveView(page, 'radar-put-screen', look);
    await panel(page).getByText('Covered Call Screen').click();
    await shown(page, 'Top covered call candidates');
    await page.getByRole('button', { name: '↻ Run Scan' }).click();
    await page.getByRole('dialog').getByText('Parameters', { exact: true }).click();
    await saveView(page, 'radar-covered-call-confirm', look);
    await page.keyboard.press('Escape');
    await page.mouse.click(700, 800);
    await panel(page).getByText('Long Call Screen').click();
    await shown(page, 'Deep ITM LEAPS calls');
    await saveView(page, 'radar-long-call', look);
    await panel(page).getByText('Dividend Growers').click();
    await shown(page, 'Add under 58');
    await userRows(page).first().hover();
    await saveView(page, 'radar-user-list', look);
    await panel(page).getByText('Close Candidates').click();
    await page.getByTestId('candidate-row').first().waitFor();
    await shown(page, 'JPM');
    await saveView(page, 'radar-close-candidates', look);
  }

  it.each(LOOKS)('the radar views ($theme, zoom $zoom)', async (look) => {
    await shoot(look);
  });

  it.each(LOOKS)('the long-call view on a desk without a broker ($theme, zoom $zoom)', async (look) => {
    const page = await startIn(started.tradier, tradierSidecar, look, await listId('zilo_lc', tradierSidecar));
    await page.getByTestId('radar-no-broker').waitFor();
    await saveView(page, 'radar-no-broker', look);
  });
});
