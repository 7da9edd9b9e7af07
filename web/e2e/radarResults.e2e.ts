// The Radar's result views on the fixture desk: the put screen's picks, a user list, the
// covered-call and long-call groups, and the roll and close candidates of the real positions.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TamselApp, launchBrowser } from './harness/app';
import { IMPORTED_ACCOUNT, SYNCED_ACCOUNT, buildFixtureDesk } from './harness/desk';
import { SCREEN_LISTS_SQL, sidecarCall } from './harness/screenResults';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { insertSql, queryJson, runSql, type SqlValue } from './harness/sqlite';
import { LOOKS, lookStorage, saveView, startAnew } from './harness/views';

let browser: Browser;
let sidecar: Sidecar;
let dbPath = '';

interface ListRow {
  id: number;
  name: string;
  owner: string;
}

const call = <T>(method: string, path: string, body?: unknown) => sidecarCall<T>(sidecar, method, path, body);

const listId = async (owner: string) => (await call<ListRow[]>('GET', '/watchlists')).find((l) => l.owner === owner)!.id;

type Row = Record<string, SqlValue>;

const DAY_MS = 86400000;
/** Local time as the screens store it ("YYYY-MM-DDTHH:MM:SS"), `ms` from now. */
const localTime = (ms: number) => {
  const d = new Date(Date.now() + ms);
  return new Date(d.getTime() - d.getTimezoneOffset() * 60000).toISOString().slice(0, 19);
};

// The put screen's picks: PLTR, evaluated 3 hours ago, with three puts (its best strike above its price); AAPL without any.
const PUT_ITEMS_SQL = (brask: number) => `
INSERT INTO watchlist_items (watchlist_id, symbol, company_name, added_by, brask_score, filter_mode, status, price, iv, iv_rank, last_evaluated_at)
VALUES (${brask}, 'PLTR', 'Palantir', 'brask', 8.4, 'Edge', 'active', 50, 0.62, 55, '${localTime(-3 * 3600 * 1000)}'), (${brask}, 'AAPL', NULL, 'brask', 7.1, 'Core', 'active', 190, 0.22, 18, NULL);`;

const evaluation = (strike: number, score: number, extra: Row = {}): Row => ({
  symbol: 'PLTR',
  evaluated_at: localTime(-3 * 3600 * 1000),
  brask_score: score,
  strike_suggested: strike,
  expiration_suggested: '2026-04-17',
  dte_suggested: 30,
  premium_suggested: 1.2,
  delta_suggested: -0.28,
  iv: 0.62,
  otm_probability: 0.7,
  open_interest: 1500,
  option_volume: 300,
  bid_ask_spread_pct: 0.08,
  earnings_within_7_days: 0,
  pass_filter: 1,
  filter_mode: 'Edge',
  ...extra,
});

// The screens' last results, as their runners leave them in desk.db. PLTR's puts of its latest
// day; an evaluation of the day before at the same strike is not among them.
const RESULTS: { puts: Row[]; radar: Record<'owned' | 'buy_write', Row[]>; longCall: Row[] } = {
  puts: [evaluation(52, 8.4), evaluation(45, 8.1, { pass_filter: 0 }), evaluation(48, 7.9, { earnings_within_7_days: 1 }), evaluation(52, 9.5, { evaluated_at: localTime(-DAY_MS - 3 * 3600 * 1000) })],
  radar: {
    owned: [
      { id: 1, symbol: 'AAPL', account_number: SYNCED_ACCOUNT, rank: 1, score: 8.8, pass_filter: 1, position_type: 'equity', current_price: 190, cost_basis: 182.5, basis_source: 'wheel_cycle', strike: 195, expiration: '2026-04-17', dte: 30, bid: 2, ask: 2.2, mid: 2.1, delta: 0.3, iv: 0.24, annualized_yield_pct: 14.2, contracts_available: 1, below_basis: 0, basis_gap_pct: 6.8, premium_ok: 1, delta_ok: 1, dte_ok: 1, spread_ok: 1, oi_ok: 1, otm_ok: 1 },
      { id: 2, symbol: 'AAPL', account_number: IMPORTED_ACCOUNT, rank: 1, score: 7.6, pass_filter: 0, position_type: 'equity', current_price: 190, cost_basis: 201, basis_source: 'avg_cost', strike: 195, expiration: '2026-04-17', dte: 30, mid: 2.1, delta: 0.3, iv: 0.24, annualized_yield_pct: 6.1, contracts_available: 2, below_basis: 1, basis_gap_pct: -3, premium_ok: 1, delta_ok: 1, dte_ok: 1, spread_ok: 0, oi_ok: 1, otm_ok: 1 },
      ...[1, 2, 3].map((rank) => ({ id: 10 + rank, symbol: 'SOFI', account_number: IMPORTED_ACCOUNT, rank, score: 8.5 - rank / 10, pass_filter: 1, position_type: 'long_call', current_price: 15, leaps_strike: 8, leaps_expiration: '2027-01-15', leaps_debit: 7.4, strike: 15 + rank, expiration: '2026-04-17', dte: 30, mid: 0.6 - rank / 10, delta: 0.3, iv: 0.5, annualized_yield_pct: 30, contracts_available: 3, below_basis: 0, premium_ok: 1, delta_ok: 1, dte_ok: 1, spread_ok: 1, oi_ok: 1, otm_ok: 1 })),
    ],
    buy_write: [{ id: 30, symbol: 'AMD', account_number: null, rank: 1, score: 7.2, current_price: 150, strike: 160, expiration: '2026-04-17', dte: 30, mid: 3.2, delta: 0.32, iv: 0.45 }],
  },
  longCall: [
    { id: 40, symbol: 'F', rank: 1, score: 7.9, current_price: 12, strike: 8, expiration: '2027-06-17', dte: 450, mid: 4.3, delta: 0.88 },
    { id: 41, symbol: 'F', rank: 2, score: 8.6, current_price: 12, strike: 7, expiration: '2027-06-17', dte: 450, mid: 5.2, delta: 0.92 },
    { id: 42, symbol: 'AMD', rank: 1, score: 8.7, pass_filter: 1, current_price: 150, strike: 110, expiration: '2027-06-17', dte: 450, bid: 48, ask: 49, mid: 48.5, delta: 0.86, iv: 0.44, iv_rank: 28, intrinsic_value: 40, time_value: 8.5, intrinsic_ratio: 0.82, open_interest: 1200, delta_ok: 1, intrinsic_ratio_ok: 0, iv_ok: 1, oi_ok: 1, spread_ok: 1 },
    { id: 43, symbol: 'AMD', rank: 2, score: 8.1, current_price: 150, strike: 100, expiration: '2027-06-17', dte: 450, mid: 57, delta: 0.9, intrinsic_ratio: 0.88, open_interest: 900 },
  ],
};

// An Anthropic key the credential store finds in the environment, so the assistant's actions
// show; nothing here asks the assistant, and its address is a closed port of this machine.
const ASSISTANT_ENV = { ANTHROPIC_API_KEY: 'sk-ant-radar-e2e', ANTHROPIC_BASE_URL: 'http://127.0.0.1:9' };

beforeAll(async () => {
  const dataDir = makeTempDir('radar-results');
  await buildFixtureDesk(dataDir);
  dbPath = `${dataDir}/desk.db`;
  const brask = queryJson<{ id: number }>(dbPath, "SELECT id FROM watchlists WHERE owner = 'brask'")[0]!.id;
  // A roll candidate in the imported portfolio too: the synced account's rolling PLTR put, copied.
  const cols = queryJson<{ name: string }>(dbPath, "SELECT name FROM pragma_table_info('positions')").map((c) => c.name).filter((c) => c !== 'id');
  const picked = cols.map((c) => (c === 'account_number' ? `'${IMPORTED_ACCOUNT}'` : c === 'wheel_cycle_id' ? 'NULL' : c));
  runSql(
    dbPath,
    `${SCREEN_LISTS_SQL}
${PUT_ITEMS_SQL(brask)}
INSERT INTO positions (${cols.join(', ')}) SELECT ${picked.join(', ')} FROM positions WHERE underlying_symbol = 'PLTR' AND option_type = 'P' AND status = 'open';`,
  );
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'radar-results-key', env: ASSISTANT_ENV })]);
  // The result routes make the screens' tables on first use.
  await Promise.all([call('GET', '/zilo/radar'), call('GET', '/zilo/long-call')]);
  const evaluatedAt = localTime(-3 * 3600 * 1000);
  runSql(
    dbPath,
    [
      ...RESULTS.puts.map((r) => insertSql('brask_evaluations', r)),
      ...Object.entries(RESULTS.radar).flatMap(([mode, rows]) => rows.map((r) => insertSql('zilo_cc_evaluations', { evaluated_at: evaluatedAt, mode, ...r }))),
      ...RESULTS.longCall.map((r) => insertSql('zilo_lc_evaluations', { evaluated_at: evaluatedAt, ...r })),
    ].join('\n'),
  );
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

async function openRadar(storage: Record<string, string> = {}): Promise<{ app: TamselApp; page: Page }> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/radar', localStorage: storage });
  const page = app.main;
  await panel(page).getByText('Put Screen').waitFor();
  return { app, page };
}

const panel = (page: Page) => page.getByRole('navigation', { name: 'Watch lists' });
const row = (page: Page, symbol: string) => page.locator(`tr[data-symbol="${symbol}"]`);
const group = (page: Page, key: string) => page.locator(`tr[data-group="${key}"]`);

describe('put screen', () => {
  it('a pick opens into its put candidates with ★ on the server’s first, also after sorting by Symbol', async () => {
    const { page } = await openRadar({ watchlist_selected_id: String(await listId('brask')) });
    await row(page, 'PLTR').waitFor();
    expect(await row(page, 'PLTR').innerText()).toContain('4.0% ITM');
    await row(page, 'PLTR').click();
    const detail = row(page, 'PLTR').locator('xpath=following-sibling::tr[1]');
    expect(await detail.textContent()).toContain('Put Candidates');
    const starred = () => detail.locator('tr', { hasText: '★' }).innerText();
    expect(await starred()).toContain('$52.00');
    await page.getByTestId('put-screen-table').locator('thead th', { hasText: /^Symbol/ }).click();
    expect(await starred()).toContain('$52.00');
    expect(await starred()).toMatch(/^1 ★/);
    await row(page, 'AAPL').click();
    expect(await row(page, 'AAPL').locator('xpath=following-sibling::tr[1]').innerText()).toContain('No put candidates on record for this symbol.');
    expect(await page.getByTestId('last-run').innerText()).toBe('Last run 3h ago');
  });
});

describe('user list', () => {
  it('adds, notes and removes symbols; a screen row’s "+ List" copies its symbol into it', async () => {
    const tech = await call<{ id: number }>('POST', '/watchlists', { name: 'Tech', color: '#3b82f6' });
    const { page } = await openRadar({ watchlist_selected_id: String(tech.id) });
    await page.getByText('No symbols yet — add one above').waitFor();
    await page.getByTestId('radar-main').getByPlaceholder('Symbol…', { exact: true }).fill('aapl');
    await page.getByPlaceholder('Notes (optional)…').fill('buy under 180');
    await page.getByRole('button', { name: '+ Add' }).click();
    await row(page, 'AAPL').waitFor();
    expect(await page.getByTestId('watchlist-count').innerText()).toBe('1 symbols');
    expect(await row(page, 'AAPL').innerText()).toContain('buy under 180');

    await row(page, 'AAPL').getByText('buy under 180').click();
    const notes = page.getByRole('textbox', { name: 'Notes', exact: true });
    await notes.fill('buy under 175');
    await notes.press('Enter');
    await expect.poll(async () => (await call<{ symbol: string; notes: string }[]>('GET', `/watchlists/${tech.id}/items`))[0]?.notes).toBe('buy under 175');

    await page.getByTitle('Remove AAPL').click();
    const confirm = page.getByRole('dialog');
    expect(await confirm.innerText()).toContain('Remove AAPL?');
    await confirm.getByRole('button', { name: 'Remove' }).click();
    await page.getByText('No symbols yet — add one above').waitFor();

    await panel(page).getByText('Put Screen').click();
    await row(page, 'PLTR').getByTitle('Add PLTR to a list').click();
    await page.getByRole('menuitem', { name: 'Tech' }).dispatchEvent('mousedown');
    await expect.poll(() => row(page, 'PLTR').getByTitle('Add PLTR to a list').innerText()).toBe('✓ Tech');
    await expect.poll(async () => (await call<{ symbol: string }[]>('GET', `/watchlists/${tech.id}/items`)).map((i) => i.symbol)).toEqual(['PLTR']);
    await expect.poll(() => panel(page).locator('[data-list-id]', { hasText: 'Tech' }).innerText()).toContain('1');
  });
});

describe('covered and long calls', () => {
  it('one symbol in two accounts makes two groups; the LEAPS group counts its contracts once; Buy-Write survives a reload', async () => {
    const { page } = await openRadar({ watchlist_selected_id: String(await listId('zilo')) });
    await group(page, `AAPL|${SYNCED_ACCOUNT}`).waitFor();
    // The rows show the account's number until the accounts' names have come in.
    await expect.poll(() => group(page, `AAPL|${SYNCED_ACCOUNT}`).innerText()).toContain('Individual');
    await expect.poll(() => group(page, `AAPL|${IMPORTED_ACCOUNT}`).innerText()).toContain('CSV Import');
    await group(page, `SOFI|${IMPORTED_ACCOUNT}`).click();
    await page.getByText('Call Options to Write — 3 contracts available').waitFor();
    await page.getByRole('button', { name: 'Buy-Write' }).click();
    await group(page, 'AMD|').waitFor();
    await page.reload();
    await group(page, 'AMD|').waitFor();
    expect(await page.getByRole('button', { name: 'Buy-Write' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('a long-call symbol whose best-ranked row scores 7.9 is not shown', async () => {
    const { page } = await openRadar({ watchlist_selected_id: String(await listId('zilo_lc')) });
    await group(page, 'AMD').waitFor();
    expect(await group(page, 'F').count()).toBe(0);
  });
});

describe('roll and close candidates', () => {
  it('Roll Candidates lists the rolling puts of both accounts; an expansion asks for Tradier', async () => {
    const { page } = await openRadar({ watchlist_selected_id: '-1' });
    const rows = page.getByTestId('candidate-row');
    await expect.poll(() => rows.count()).toBeGreaterThanOrEqual(2);
    // The rows show the account's number until the accounts' names have come in.
    const inBoth = async () => {
      const all = await rows.allInnerTexts();
      return ['Individual', 'CSV Import'].map((name) => all.some((t) => t.includes('PLTR') && t.includes(name)));
    };
    await expect.poll(inBoth).toEqual([true, true]);
    const texts = await rows.allInnerTexts();
    expect(await page.getByTestId('radar-main').innerText()).toContain('Tradier API required for roll candidates');
    await rows.first().click();
    await page.getByText('Connect Tradier in Settings to see roll candidates.').waitFor();
    expect(await panel(page).getByText('Roll Candidates').locator('..').innerText()).toContain(String(texts.length));
  });

  it('a close candidate shows its reason, limit and the last-synced note; Ask Intelligence hands the question to Intel', async () => {
    const { page } = await openRadar({ watchlist_selected_id: '-2' });
    const jpm = page.getByTestId('candidate-row').filter({ hasText: 'JPM' });
    await jpm.click();
    const detail = jpm.locator('xpath=following-sibling::tr[1]');
    await detail.getByText('Limit').waitFor();
    const text = await detail.innerText();
    expect(text).toMatch(/Close target hit — \d+\.\d% captured|CLOSE signal active/);
    expect(text).toContain('Using last-synced price. Connect Tradier for live bid/ask.');
    const ask = detail.getByRole('button', { name: 'Ask Intelligence' });
    expect(await ask.getAttribute('title')).toBe('Ask Tamsel Intelligence');
    await ask.click();
    await page.waitForURL(/\/intel\/JPM$/);
    expect(await page.evaluate(() => localStorage.getItem('tamsel-intel-prefill'))).toMatch(/^Should I close my JPM \$190 put expiring \d{4}-\d{2}-\d{2}\? .+\.$/);
  });
});

describe('views', () => {
  // One page, started anew in each look's test (the page start is most of a view's cost).
  let started: { app: TamselApp; page: Page };
  beforeAll(async () => {
    started = await openRadar();
  });
  afterAll(async () => {
    await started?.app.close();
  });

  it.each(LOOKS)('the result views ($theme, zoom $zoom)', async (look) => {
    const ids = { put: await listId('brask'), cc: await listId('zilo'), lc: await listId('zilo_lc') };
    const { page } = started;
    await startAnew(page, { ...lookStorage(look), watchlist_selected_id: String(ids.put), brask_expanded: '["PLTR"]', cc_radar_expanded: `["SOFI|${IMPORTED_ACCOUNT}"]`, lc_expanded: '["AMD"]', cc_mode: 'owned' });
    await panel(page).getByText('Put Screen').waitFor();
    await row(page, 'PLTR').waitFor();
    // The open pick's candidates, which come in after the row.
    await page.getByText('Best Pick Criteria', { exact: true }).waitFor();
    await saveView(page, 'radar-put-screen-results', look);
    await panel(page).getByText('Covered Call Screen').click();
    await group(page, `SOFI|${IMPORTED_ACCOUNT}`).waitFor();
    await saveView(page, 'radar-covered-call-results', look);
    await panel(page).getByText('Long Call Screen').click();
    await group(page, 'AMD').waitFor();
    await saveView(page, 'radar-long-call-results', look);
    await panel(page).getByText('Roll Candidates').click();
    await page.getByTestId('candidate-row').first().click();
    await page.getByText('Connect Tradier in Settings to see roll candidates.').waitFor();
    await saveView(page, 'radar-roll-candidates', look);
    await panel(page).getByText('Close Candidates').click();
    await page.getByTestId('candidate-row').first().click();
    await page.getByText('Limit').waitFor();
    await saveView(page, 'radar-close-candidates-open', look);
  });
});
