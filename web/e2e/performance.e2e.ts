// The Performance page on the fixture desk against the real sidecar: the header and cards as
// the metrics give them and as a clicked cycle narrows them, the imported portfolio's
// completed wheel with its trades fetched once, the cash flow of the synced account and of the
// user portfolio, and the review that "Ask Tamsel" hands to the chat widget.

import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TEST_ANTHROPIC_KEY } from './harness/anthropicStub';
import { TamselApp, afterAnswers, launchBrowser } from './harness/app';
import { buildFixtureDesk, IMPORTED_ACCOUNT, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { captureView, captureViews, dropFocus } from './harness/views';
import { apiGet } from './tableDesk';

let browser: Browser;
let withAssistant: Sidecar;
let plain: Sidecar;
let empty: Sidecar;
/** The page of the tests that only read the desk without the assistant (see readingPerformance). */
let reading: TamselApp;

beforeAll(async () => {
  const dataDir = makeTempDir('performance');
  const [b] = await Promise.all([launchBrowser(), buildFixtureDesk(dataDir)]);
  browser = b;
  [withAssistant, plain, empty] = await Promise.all([
    // The key makes the assistant available; nothing is sent to a model here.
    startSidecar({ dataDir, env: { ANTHROPIC_API_KEY: TEST_ANTHROPIC_KEY } }),
    startSidecar({ dataDir }),
    // A desk without accounts.
    startSidecar(),
  ]);
  reading = await TamselApp.open(browser, { sidecar: plain, apiKey: plain.apiKey, path: '/performance' });
});

afterAll(async () => {
  await reading?.close();
  await Promise.all([browser?.close(), withAssistant?.stop(), plain?.stop(), empty?.stop()]);
});

interface Metrics {
  total_cycles: number;
  win_rate: number;
  cycle_returns: Array<{ underlying_symbol: string | null; symbol: string; total_return: number }>;
}

const header = (page: Page) => page.locator('header').filter({ has: page.getByRole('heading', { name: 'Performance', exact: true }) });
const card = (page: Page, label: string) => page.locator(`[data-metric-card="${label}"]`);
const cardValue = (page: Page, label: string) => card(page, label).locator('[data-metric-value]');
const region = (page: Page, name: string) => page.getByRole('region', { name, exact: true });

async function openPerformance(sidecar: Sidecar, account = SYNCED_ACCOUNT): Promise<Page> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/performance' });
  await readyOn(account)(app.main);
  return app.main;
}

const readyOn = (account: string) => async (page: Page) => {
  await page.getByTestId(`account-${account}`).click();
  await expect.poll(() => card(page, 'WIN RATE').isVisible()).toBe(true);
  await expect.poll(() => region(page, 'Cash flow').isVisible()).toBe(true);
};

/**
 * The tests that only read the desk share one started page. Each takes it, as a user would, to
 * the start a fresh Performance page on `account` has: no symbol, the account chosen in the
 * sidebar and its answers in.
 */
async function readingPerformance(account = SYNCED_ACCOUNT): Promise<Page> {
  const page = reading.main;
  await page.keyboard.press('Escape');
  const clear = page.getByRole('region', { name: 'Symbol' }).getByRole('button', { name: 'Clear symbol' });
  if ((await clear.count()) > 0) await clear.click();
  await expect.poll(() => clear.count()).toBe(0);
  const from = reading.requests.length;
  await page.getByTestId(`account-${account}`).click();
  await expect.poll(() => page.getByTestId(`account-${account}`).getAttribute('aria-current')).toBe('true');
  await readyOn(account)(page);
  await afterAnswers(page, reading.requests.slice(from));
  return page;
}

async function pickSymbol(page: Page, symbol: string): Promise<void> {
  const field = page.getByRole('region', { name: 'Symbol' }).getByPlaceholder('Filter symbol…');
  await field.click();
  await field.fill(symbol);
  await page.getByRole('listbox', { name: 'Symbols' }).locator(`[data-symbol="${symbol}"]`).click();
}

const color = (l: Locator) => l.evaluate((el) => getComputedStyle(el).color);

describe('metrics', () => {
  it('the header reads the metrics; a best-cycle row sets the sidebar symbol and "POSITIONS TRADED" becomes "POSITIONS"', async () => {
    const m = await apiGet<Metrics>(plain, `/metrics?account=${SYNCED_ACCOUNT}`);
    expect(m.total_cycles).toBeGreaterThan(1);
    const page = await readingPerformance();
    await expect.poll(() => header(page).innerText()).toContain(`${m.total_cycles} positions · ${m.win_rate.toFixed(0)}% win rate`);
    expect(await cardValue(page, 'POSITIONS TRADED').innerText()).toBe(String(m.total_cycles));

    const best = [...m.cycle_returns].sort((a, b) => b.total_return - a.total_return)[0]!;
    const symbol = best.underlying_symbol ?? best.symbol;
    await region(page, 'BEST CYCLES').locator('[data-strip-row]').first().click();
    await expect.poll(() => page.getByRole('button', { name: `Change symbol ${symbol}` }).isVisible()).toBe(true);
    await expect.poll(() => card(page, 'POSITIONS').isVisible()).toBe(true);
    expect(await card(page, 'POSITIONS TRADED').count()).toBe(0);
    const own = m.cycle_returns.filter((c) => c.underlying_symbol === symbol).length;
    expect(await cardValue(page, 'POSITIONS').innerText()).toBe(String(own));
  });

  it('a symbol without cycles shows 0.0% in the negative colour and no streak, profit-factor, win or loss cards', async () => {
    const page = await readingPerformance();
    await pickSymbol(page, 'SPY');
    await expect.poll(() => cardValue(page, 'WIN RATE').innerText()).toBe('0.0%');
    expect(await color(cardValue(page, 'WIN RATE'))).toBe('rgb(239, 68, 68)');
    for (const label of ['CURRENT STREAK', 'BEST STREAK', 'PROFIT FACTOR', 'AVG WIN', 'AVG LOSS']) expect(await card(page, label).count()).toBe(0);
    expect(await cardValue(page, 'POSITIONS').innerText()).toBe('0');
  });
});

describe('cards and charts', () => {
  it('a card dragged onto another takes its place, and keeps it after a reload', async () => {
    const page = await openPerformance(plain);
    const order = () => page.locator('[data-metric-card]').evaluateAll((cards) => cards.slice(0, 4).map((c) => c.getAttribute('data-metric-card')));
    expect(await order()).toEqual(['WIN RATE', 'POSITIONS TRADED', 'AVG CYCLE RETURN', 'AVG DURATION']);
    const from = (await card(page, 'WIN RATE').boundingBox())!;
    const to = (await card(page, 'AVG DURATION').boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    await page.mouse.up();
    await expect.poll(order).toEqual(['POSITIONS TRADED', 'AVG CYCLE RETURN', 'AVG DURATION', 'WIN RATE']);
    await page.reload();
    await readyOn(SYNCED_ACCOUNT)(page);
    expect(await order()).toEqual(['POSITIONS TRADED', 'AVG CYCLE RETURN', 'AVG DURATION', 'WIN RATE']);
  });

  it('a bar of realized P&L sets the symbol to its underlying', async () => {
    const pnl = await apiGet<{ by_underlying: Array<{ symbol: string; realized: number }> }>(plain, `/pnl?account=${SYNCED_ACCOUNT}`);
    const top = [...pnl.by_underlying].sort((a, b) => b.realized - a.realized)[0]!;
    const page = await readingPerformance();
    const bars = region(page, 'Realized P&L by underlying').locator('.recharts-bar-rectangle');
    await expect.poll(() => bars.count()).toBeGreaterThan(0);
    await bars.first().click();
    await expect.poll(() => page.getByRole('button', { name: `Change symbol ${top.symbol}` }).isVisible()).toBe(true);
  });
});

describe('wheel cycles', () => {
  it('the completed wheel lists its put sold, assignment, covered call and call-away; reopening sends no second request', async () => {
    const page = await readingPerformance(IMPORTED_ACCOUNT);
    const asked: string[] = [];
    page.on('request', (r) => {
      if (/\/api\/cycles\/\d+\/trades$/.test(new URL(r.url()).pathname)) asked.push(r.url());
    });
    const cycles = region(page, 'Wheel cycles');
    const row = cycles.locator('tr[data-cycle]').filter({ hasText: 'F' }).first();
    await expect.poll(() => row.isVisible()).toBe(true);
    const expand = row.getByRole('button', { name: 'Show trade history' });
    await expand.click();
    const trades = cycles.locator('tr[data-cycle-trades] tr[data-cycle-trade]');
    await expect.poll(() => trades.count()).toBeGreaterThan(0);
    const labels = await trades.evaluateAll((rows) => rows.map((r) => r.children[1]?.textContent ?? ''));
    for (const label of ['Put Sold', 'Assignment', 'CC Sold', 'Called Away']) expect(labels).toContain(label);
    expect(asked).toHaveLength(1);

    await expand.click();
    await expect.poll(() => trades.count()).toBe(0);
    await expand.click();
    await expect.poll(() => trades.count()).toBe(labels.length);
    expect(asked).toHaveLength(1);
  });
});

describe('cash flow', () => {
  it('the TastyTrade account: "NET CONTRIBUTIONS" with the deposit, and the deposit row under "Deposits"', async () => {
    const page = await readingPerformance();
    const cash = region(page, 'Cash flow');
    await expect.poll(() => cardValue(page, 'NET CONTRIBUTIONS').innerText()).toBe('+$50,000');
    const box = region(page, 'Cash transactions');
    await box.getByRole('button', { name: 'Deposits' }).click();
    const rows = box.locator('tr[data-cash-row]');
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.first().innerText()).toContain('ACH DEPOSIT');
    expect(await rows.first().innerText()).toContain('+$50,000.00');
    expect(await cash.innerText()).toContain('CASH FLOW');
  });

  it('the user portfolio shows only "Cash flow tracking isn\'t available for manual portfolios."', async () => {
    const page = await readingPerformance(IMPORTED_ACCOUNT);
    const cash = region(page, 'Cash flow');
    await expect.poll(() => cash.getByRole('status').innerText()).toBe("Cash flow tracking isn't available for manual portfolios.");
    expect(await cash.locator('[data-metric-card]').count()).toBe(0);
    expect(await region(page, 'Cash transactions').count()).toBe(0);
  });
});

describe('Ask Tamsel', () => {
  it('with the Anthropic key the review opens in the chat widget’s input', async () => {
    const page = await openPerformance(withAssistant);
    const ask = page.getByRole('button', { name: '◈ Ask Tamsel' });
    await expect.poll(() => ask.isEnabled()).toBe(true);
    await ask.click();
    const input = page.getByRole('dialog', { name: /^Chat with / }).getByRole('textbox');
    await expect.poll(() => input.inputValue()).toMatch(/^Performance review — All time\n/);
    expect(await input.inputValue()).toMatch(/\nPlease identify patterns, highlight strengths, flag concerns, and suggest specific improvements\.$/);
  });

  it('without the key the button is absent', async () => {
    const page = await readingPerformance();
    expect(await page.getByRole('button', { name: 'Customize' }).isVisible()).toBe(true);
    expect(await page.getByRole('button', { name: '◈ Ask Tamsel' }).count()).toBe(0);
  });
});

describe('views', () => {
  const open = (sidecar: Sidecar) => TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/performance' });
  // The page's own scrolling area moves; the document stays at its top (at zoom 1.5 the layout
  // is taller than the window, and scrolling the document would take the sticky header along).
  // Clicks scroll the document too, so they come first.
  const scrollTo = (name: string) => async (page: Page) => {
    await region(page, name).evaluate((el) => {
      el.scrollIntoView({ block: 'start' });
      let area: Element | null = el.parentElement;
      while (area && getComputedStyle(area).overflowY !== 'auto') area = area.parentElement;
      for (let outer = area?.parentElement ?? null; outer; outer = outer.parentElement) outer.scrollTop = 0;
      if (document.scrollingElement) document.scrollingElement.scrollTop = 0;
    });
  };

  const scrollBack = async (page: Page) => {
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('*')) if (el.scrollTop) el.scrollTop = 0;
    });
  };

  it('saves the top of the page, the tables and the cash flow of the synced account', { timeout: 240000 }, async () => {
    const app = await open(withAssistant);
    await captureViews(app.main, readyOn(SYNCED_ACCOUNT), [
      { name: 'performance', show: async () => {} },
      {
        name: 'performance-overlay',
        show: async (page) => {
          await region(page, 'BEST CYCLES').getByRole('button', { name: /BEST CYCLES/ }).click();
        },
        // Closed with its key; the pointer leaves the caption it pressed, as on a fresh start.
        leave: async (page) => {
          await page.keyboard.press('Escape');
          await expect.poll(() => region(page, 'BEST CYCLES').getByRole('dialog').count()).toBe(0);
          await dropFocus(page);
          await page.mouse.move(0, 0);
        },
      },
      { name: 'performance-tables', show: scrollTo('By underlying'), leave: scrollBack },
      {
        name: 'performance-cash-flow',
        show: async (page) => {
          await region(page, 'Cash transactions').getByRole('button', { name: 'Deposits' }).click();
          await scrollTo('Cash flow')(page);
        },
      },
    ], { fresh: true });
  });

  it('saves the user portfolio with its completed wheel open, and the page of a desk without accounts', { timeout: 240000 }, async () => {
    const app = await open(plain);
    await captureView(app.main, 'performance-wheel-cycle', readyOn(IMPORTED_ACCOUNT), async (page) => {
      await region(page, 'Wheel cycles').locator('tr[data-cycle]').first().getByRole('button', { name: 'Show trade history' }).click();
      await expect.poll(() => page.locator('tr[data-cycle-trade]').count()).toBeGreaterThan(0);
      await scrollTo('Wheel cycles')(page);
    }, { fresh: true });
    const bare = await open(empty);
    await captureView(bare.main, 'performance-no-broker', async (page) => {
      await expect.poll(() => page.getByRole('figure', { name: 'The Wheel Strategy' }).isVisible()).toBe(true);
      // A desk without accounts opens the settings drawer over the page by itself.
      await page.getByRole('dialog', { name: 'Settings' }).waitFor();
      await page.getByRole('button', { name: 'Close settings' }).click();
    }, undefined, { fresh: true });
  });
});
