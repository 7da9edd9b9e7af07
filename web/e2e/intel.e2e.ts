// The Intel page in a real browser against a real sidecar on the fixture desk: daily candles
// from the Yahoo chart stub, the assistant from the Messages API stub, no Finnhub.

import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startAnthropicStub, TEST_ANTHROPIC_KEY, type AnthropicStub } from './harness/anthropicStub';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { insertSql, runSql } from './harness/sqlite';
import { openStubs } from './harness/stubs';
import { captureViews, dropFocus } from './harness/views';
import { startYahooStub, type YahooStub } from './harness/yahooStub';
import { apiGet } from './tableDesk';

let browser: Browser;
let sidecar: Sidecar;
let anthropic: AnthropicStub;
let yahoo: YahooStub;

const DAY_MS = 86400000;
const dayFromToday = (days: number) => new Date(Date.now() + days * DAY_MS).toISOString().slice(0, 10);

/** The put screen's view of AAPL (its list entry and three suggested puts) and its next earnings. */
function addAaplScreenRows(dataDir: string): void {
  const evaluatedAt = `${dayFromToday(0)} 14:00:00`;
  const put = (id: number, strike: number, dte: number, premium: number, delta: number, otm: number, oi: number, volume: number, score: number) =>
    insertSql('brask_evaluations', {
      id,
      symbol: 'AAPL',
      evaluated_at: evaluatedAt,
      filter_mode: 'core',
      brask_score: score,
      underlying_price: 147,
      strike_suggested: strike,
      expiration_suggested: dayFromToday(dte),
      dte_suggested: dte,
      premium_suggested: premium,
      delta_suggested: delta,
      otm_probability: otm,
      open_interest: oi,
      option_volume: volume,
      pass_filter: 1,
    });
  runSql(
    path.join(dataDir, 'desk.db'),
    [
      'BEGIN;',
      "INSERT INTO watchlist_items (watchlist_id, symbol, added_by, brask_score, filter_mode, status, price, iv, iv_rank, last_evaluated_at) " +
        `SELECT id, 'AAPL', 'brask', 7.4, 'core', 'active', 147, 0.31, 46, '${evaluatedAt}' FROM watchlists WHERE owner = 'brask';`,
      put(9001, 135, 30, 2.15, -0.22, 0.78, 12400, 3100, 7.4),
      put(9002, 140, 30, 3.05, -0.3, 0.7, 8900, 2400, 6.8),
      put(9003, 130, 37, 1.6, -0.16, 0.84, 15800, 950, 8.1),
      insertSql('earnings_calendar', { symbol: 'AAPL', earnings_date: dayFromToday(12), time_of_day: 'AMC', confirmed: 1, source: 'e2e' }),
      'COMMIT;',
    ].join('\n'),
  );
}

beforeAll(async () => {
  const dataDir = makeTempDir('intel');
  const [b, a, y] = await Promise.all([launchBrowser(), startAnthropicStub(), startYahooStub(), buildFixtureDesk(dataDir)]);
  addAaplScreenRows(dataDir);
  browser = b;
  anthropic = a;
  yahoo = y;
  // The sidecar keeps the stubs' addresses for the whole file.
  openStubs.delete(anthropic);
  openStubs.delete(yahoo);
  sidecar = await startSidecar({
    dataDir,
    env: { YAHOO_CHART_BASE_URL: yahoo.origin, ANTHROPIC_BASE_URL: anthropic.origin, ANTHROPIC_API_KEY: TEST_ANTHROPIC_KEY },
  });
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop(), anthropic?.close(), yahoo?.close()]);
});

async function openIntel(pathname: string, localStorage: Record<string, string> = {}): Promise<TamselApp> {
  return TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: pathname, localStorage });
}

const field = (page: Page) => page.getByRole('textbox', { name: 'Symbol', exact: true });
const card = (page: Page, title: string) => page.getByRole('region', { name: title });
const visible = (page: Page, text: string) => page.getByText(text, { exact: true }).first().isVisible();
const chatPanel = (page: Page) => page.getByRole('complementary', { name: /^Ask about / });

/**
 * Waits for the finished analysis of `symbol`. A page started on the symbol's route first shows
 * the stored analysis and then asks for it anew, so there the answer to this start's request
 * must have come (the page's own record of its requests says so) before the page counts.
 */
async function analysed(page: Page, symbol: string): Promise<void> {
  await expect
    .poll(() =>
      page.evaluate((sym) => {
        const onRoute = location.pathname.toUpperCase() === `/INTEL/${sym}`;
        return !onRoute || performance.getEntriesByType('resource').some((e) => new URL(e.name).pathname === `/api/intel/${sym}`);
      }, symbol),
    )
    .toBe(true);
  await expect.poll(() => page.locator('[data-intel-symbol]').textContent()).toBe(symbol);
  await expect.poll(() => card(page, 'Technicals').isVisible()).toBe(true);
  // The title shows with the answer; the request counts as ended a moment later.
  await expect.poll(() => page.getByRole('button', { name: 'Analyzing…' }).count()).toBe(0);
}

/** The page's requests of one path (without the query), recorded from now on. */
function recordRequests(page: Page, pathname: string): URL[] {
  const seen: URL[] = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname === pathname) seen.push(url);
  });
  return seen;
}

describe('analysis', () => {
  it('a lower-case route symbol is analysed upper-cased, without Finnhub; the cost basis follows the method; a reload restores it, a clear does not', async () => {
    const app = await openIntel('/intel/ko');
    const page = app.main;
    await analysed(page, 'KO');
    expect(await field(page).inputValue()).toBe('KO');
    await expect.poll(() => visible(page, 'Finnhub API required for key metrics and earnings data')).toBe(true);
    expect(await card(page, 'Key Metrics').count()).toBe(0);

    const rows = card(page, 'Open Positions').locator('tbody tr');
    await expect.poll(() => rows.count()).toBe(2);
    const texts = await rows.allTextContents();
    expect(texts.some((t) => t.includes('100 shares @ $60.00') && t.includes('Equity'))).toBe(true);
    expect(texts.some((t) => t.includes('Short Call') && t.includes('1 × $62 exp'))).toBe(true);

    const basis = card(page, 'Cost Basis');
    for (const [method, caption] of [
      ['trade_history', 'NET INVESTED'],
      ['wheel', 'ALL-IN BASIS'],
      ['share_cost', 'SHARE COST'],
    ] as const) {
      await page.evaluate((m) => localStorage.setItem('orvell_settings', JSON.stringify({ costBasisMethod: m })), method);
      await page.reload();
      await analysed(page, 'KO');
      await expect.poll(() => basis.getByText(caption, { exact: true }).isVisible()).toBe(true);
    }
    await expect.poll(() => basis.textContent()).toContain('REALIZED P&L');

    // Away from the route, the stored analysis comes back without asking the sidecar again.
    await page.evaluate(() => history.pushState(null, '', '/intel'));
    const dossiers = recordRequests(page, '/api/intel/KO');
    await page.reload();
    await analysed(page, 'KO');
    expect(dossiers).toHaveLength(0);

    await page.getByRole('button', { name: '✕ Clear' }).click();
    await expect.poll(() => visible(page, 'Enter a symbol to begin')).toBe(true);
    expect(await field(page).inputValue()).toBe('');
    await page.reload();
    await expect.poll(() => visible(page, 'Enter a symbol to begin')).toBe(true);
    expect(await page.locator('[data-intel-symbol]').count()).toBe(0);
  });

  it('the field analyses on Enter; a symbol without desk data says so', async () => {
    const app = await openIntel('/intel');
    const page = app.main;
    await expect.poll(() => visible(page, 'Enter a symbol to begin')).toBe(true);
    await expect.poll(() => visible(page, 'Finnhub API key needed for key metrics and earnings data')).toBe(true);
    await field(page).fill('');
    await field(page).pressSequentially('wmt');
    expect(await field(page).inputValue()).toBe('WMT');
    await field(page).press('Enter');
    await analysed(page, 'WMT');
    await expect.poll(() => visible(page, 'No open positions or desk data found for WMT.')).toBe(true);
  });
});

describe('technicals', () => {
  it('3M draws from the dossier, 1Y is fetched once, a stored 10Y opens on 1M', async () => {
    const app = await openIntel('/intel/amd', { intel_chart_range: '10Y' });
    const page = app.main;
    const charts = recordRequests(page, '/api/intel/AMD/chart');
    await analysed(page, 'AMD');
    const range = (r: string) => card(page, 'Technicals').getByRole('button', { name: r, exact: true });
    await expect.poll(() => range('1M').getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => charts.map((u) => u.searchParams.get('range'))).toEqual(['1M']);
    await expect.poll(() => page.locator('[data-chart="price"] svg').count()).toBeGreaterThan(0);

    await range('3M').click();
    await expect.poll(() => range('3M').getAttribute('aria-pressed')).toBe('true');
    expect(await page.evaluate(() => localStorage.getItem('intel_chart_range'))).toBe('3M');
    for (const r of ['1Y', '3M', '1Y', '1M', '1Y']) {
      await range(r).click();
      await expect.poll(() => card(page, 'Technicals').getByText('Loading…').count()).toBe(0);
    }
    expect(charts.map((u) => u.searchParams.get('range'))).toEqual(['1M', '1Y']);
    await expect.poll(() => page.locator('[data-chart="rsi"] svg').count()).toBeGreaterThan(0);
  });

  it('the MACD handle keeps the chart between 150 and 800 px, and a double click resets it', async () => {
    const app = await openIntel('/intel/aapl');
    const page = app.main;
    await analysed(page, 'AAPL');
    const chart = page.locator('[data-chart="macd"]');
    const handle = page.locator('[data-macd-handle]');
    await handle.scrollIntoViewIfNeeded();
    const height = async () => (await chart.boundingBox())!.height;
    await expect.poll(height).toBe(150);

    const drag = async (dy: number) => {
      await handle.evaluate((el) => el.scrollIntoView({ block: 'center' }));
      const box = (await handle.boundingBox())!;
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + dy / 2, { steps: 4 });
      await page.mouse.move(x, y + dy, { steps: 4 });
      await page.mouse.up();
    };
    await drag(-120);
    await expect.poll(height).toBe(150);
    await drag(200);
    await expect.poll(height).toBe(350);
    expect(await page.evaluate(() => localStorage.getItem('intel_macd_height'))).toBe('350');
    await drag(300);
    await expect.poll(height).toBe(650);
    await drag(300);
    await expect.poll(height).toBe(800);
    expect(await page.evaluate(() => localStorage.getItem('intel_macd_height'))).toBe('800');
    await handle.evaluate((el) => el.scrollIntoView({ block: 'center' }));
    await handle.dblclick();
    await expect.poll(height).toBe(150);
    expect(await page.evaluate(() => localStorage.getItem('intel_macd_height'))).toBe('150');
  });
});

describe('assistant', () => {
  it('a handed-over question waits unsent in the chat; its streamed answer stays after a reload; Clear empties the thread', async () => {
    const app = await openIntel('/intel/KO', { 'tamsel-intel-prefill': 'Should I roll the KO call?' });
    const page = app.main;
    const chats = recordRequests(page, '/api/chat');
    await analysed(page, 'KO');
    const input = chatPanel(page).getByRole('textbox');
    await expect.poll(() => input.inputValue()).toBe('Should I roll the KO call?');
    expect(await page.evaluate(() => localStorage.getItem('tamsel-intel-prefill'))).toBeNull();
    expect(chats).toHaveLength(0);

    anthropic.script([{ text: ['Rolling the **$62** call ', 'out a month keeps the shares.'] }]);
    const sent = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/chat' && r.method() === 'POST');
    await input.press('Enter');
    expect((await sent).postDataJSON()).toEqual({ message: 'Should I roll the KO call?', thread_id: 'intel:KO' });
    const answer = chatPanel(page).locator('[data-assistant-answer]').last();
    await expect.poll(() => answer.textContent()).toBe('Rolling the $62 call out a month keeps the shares.');

    await page.reload();
    await analysed(page, 'KO');
    await expect.poll(() => chatPanel(page).locator('[data-assistant-answer]').count()).toBe(1);
    await expect.poll(() => chatPanel(page).locator('[data-user-message]').textContent()).toBe('Should I roll the KO call?');

    await chatPanel(page).getByRole('button', { name: 'Clear' }).click();
    await expect.poll(() => visible(page, 'Ask anything about KO — positions, options, strategy, or market context.')).toBe(true);
    await page.reload();
    await analysed(page, 'KO');
    await expect.poll(() => visible(page, 'Ask anything about KO — positions, options, strategy, or market context.')).toBe(true);
  });

  it('Generate streams the brief into Fundamentals, and the saved report holds it', async () => {
    const app = await openIntel('/intel/KO');
    const page = app.main;
    await analysed(page, 'KO');
    anthropic.script([{ text: ['## Business Overview\n\n', 'Beverage leader with steady ', 'dividend growth.'] }]);
    const fundamentals = card(page, 'Fundamentals');
    await fundamentals.getByRole('button', { name: 'Generate' }).click();
    const brief = fundamentals.locator('[data-fundamentals-brief]');
    await expect.poll(() => brief.textContent()).toContain('Beverage leader with steady dividend growth.');
    expect(await brief.getByRole('heading', { name: 'Business Overview' }).count()).toBe(1);
    await expect.poll(() => fundamentals.getByRole('button', { name: '↻ Regenerate' }).isVisible()).toBe(true);

    await page.getByRole('button', { name: '↓ Save Report' }).click();
    await expect.poll(() => page.getByRole('button', { name: '✓ Saved to Reports' }).isVisible()).toBe(true);
    const reports = await apiGet<Array<{ filename: string }>>(sidecar, '/reports');
    const file = reports.map((r) => r.filename).find((n) => /^Intel_KO_\d{4}-\d{2}-\d{2}\.md$/.test(n));
    expect(file).toBeDefined();
    const report = await apiGet<{ content: string }>(sidecar, `/reports/${file}`);
    expect(report.content).toContain('## Fundamentals');
    expect(report.content).toContain('Beverage leader with steady dividend growth.');
  });
});

describe('desk intelligence', () => {
  it("lists the put screen's puts, sorted by a header click through descending, ascending and unsorted; the earnings date", async () => {
    const app = await openIntel('/intel/AAPL');
    const page = app.main;
    await analysed(page, 'AAPL');
    const desk = card(page, 'Desk Intelligence');
    await expect.poll(() => desk.textContent()).toContain('Score: 7.4/10');
    expect(await desk.textContent()).toContain('IV Rank: 46%');
    await desk.getByRole('button', { name: /3 puts/ }).click();
    const strikes = () => desk.locator('[data-puts-table] tbody tr td:first-child').allTextContents();
    expect(await strikes()).toHaveLength(3);
    const header = desk.getByRole('columnheader', { name: /^Strike/ });
    await header.click();
    expect(await strikes()).toEqual(['$140', '$135', '$130']);
    expect(await header.textContent()).toBe('Strike ▼');
    await header.click();
    expect(await strikes()).toEqual(['$130', '$135', '$140']);
    await header.click();
    expect(await header.textContent()).toBe('Strike');

    const earnings = card(page, 'Earnings');
    // In the default Date Format, as on the other pages.
    const [y, m, d] = dayFromToday(12).split('-');
    expect(await earnings.textContent()).toContain(`Next Date: ${m}/${d}/${y}`);
    expect(await earnings.textContent()).toContain('After Market Close');
  });
});

describe('views', () => {
  // One start per look at the empty page; the symbols are analysed from the field, as a user
  // asks for them, and the page is cleared again for the next look.
  it('the empty page, the analysis of a held symbol (technicals and charts, then positions and cost basis), and the put screen’s puts and the earnings', { timeout: 180000 }, async () => {
    const app = await openIntel('/intel', { intel_chart_range: '3M' });
    // Empty once the credentials have answered: without Finnhub the page says so.
    const empty = async (p: Page) => {
      await expect.poll(() => visible(p, 'Enter a symbol to begin')).toBe(true);
      await expect.poll(() => visible(p, 'Finnhub API key needed for key metrics and earnings data')).toBe(true);
    };
    const analyse = async (p: Page, symbol: string) => {
      await field(p).fill(symbol);
      await field(p).press('Enter');
      await analysed(p, symbol);
      await dropFocus(p);
    };
    await captureViews(app.main, empty, [
      { name: 'intel-empty', show: async () => {} },
      { name: 'intel-analysis', show: (p) => analyse(p, 'KO') },
      {
        name: 'intel-analysis-cards',
        show: (p) => card(p, 'Open Positions').evaluate((el) => el.scrollIntoView({ block: 'start' })),
      },
      {
        name: 'intel-desk',
        show: async (p) => {
          await analyse(p, 'AAPL');
          await card(p, 'Desk Intelligence').getByRole('button', { name: /3 puts/ }).click();
          await card(p, 'Desk Intelligence').evaluate((el) => el.scrollIntoView({ block: 'center' }));
        },
        // Cleared, the page keeps no analysis for the next look's start.
        leave: async (p) => {
          await p.getByRole('button', { name: '✕ Clear' }).click();
          await empty(p);
        },
      },
    ], { fresh: true });
  });
});
