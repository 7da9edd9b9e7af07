import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppProviders } from '../../app/AppProviders';
import type { CompletedCycle } from '../../lib/wheelCycles';
import { jsonResponse } from '../../test/fakeFetch';
import { installFakeHost } from '../../test/fakeHost';
import { account, installFakeSidecar, type FakeSidecarState } from '../../test/fakeSidecar';
import { METRICS } from '../../test/performanceFixture';
import Performance from '../Performance';
import { CashFlowTooltip } from './CashFlowTooltip';

const TASTY = '5WT001';

const BY_UNDERLYING = [
  { symbol: 'AAPL', realized: 75, unrealized: 10, cost_basis: 18000, fees: 2.5, avg_days: 17, last_trade: '2025-02-01', underlying_price: 190 },
  { symbol: 'KO', realized: 135, unrealized: -5, cost_basis: 6000, fees: 1.2, avg_days: 22, last_trade: '2025-03-01', underlying_price: 61.2 },
  { symbol: 'SPY', realized: 0, unrealized: 250, cost_basis: 10000, fees: 0, avg_days: null, last_trade: '2024-08-01', underlying_price: 520 },
];

const cycle = (id: number, underlying: string, started: string, completed: string, strategy_return: number): CompletedCycle => ({
  id,
  underlying_symbol: underlying,
  started_at: `${started} 15:00:00`,
  completed_at: `${completed} 21:00:00`,
  days: 30,
  strategy_days: 40,
  assignment_strike: 60,
  call_strike: 62,
  pre_assignment_premium: 40,
  total_premium: 55,
  equity_gain: 200,
  total_return: 255,
  strategy_return,
  ann_return: 12.3,
});

const CYCLES = { active: [], completed: [cycle(7, 'KO', '2024-10-01', '2024-12-01', 295), cycle(8, 'F', '2024-09-01', '2024-11-01', 155), cycle(9, 'KO', '2025-01-05', '2025-03-01', -20)] };

const OK_SUMMARY = {
  reason: 'ok',
  row_count: 1,
  totals: { net_external: 50000, net_organic: 0, dividends: 0, interest_earned: 0, interest_paid: 0, fees: 0 },
  true_return: { organic_return_pct: 4.5, organic_pnl: 2250, method: 'modified_dietz' },
};

interface Desk {
  accounts?: FakeSidecarState['accounts'];
  assistant?: boolean;
  summary?: unknown;
}

function setUp({ accounts = [account(TASTY, 'Individual')], assistant = false, summary = OK_SUMMARY }: Desk = {}) {
  installFakeHost('main');
  const desk = installFakeSidecar({ accounts });
  desk.override('GET', '/credentials/status', () => jsonResponse({ ANTHROPIC_API_KEY: assistant }));
  desk.override('GET', '/metrics', () => jsonResponse(METRICS));
  desk.override('GET', '/pnl', () => jsonResponse({ by_underlying: BY_UNDERLYING }));
  desk.override('GET', '/pnl/history', () => jsonResponse([{ date: '2025-01-31', cumulative: 180 }, { date: '2025-03-02', cumulative: 210 }]));
  desk.override('GET', '/cycles', () => jsonResponse(CYCLES));
  desk.override('GET', '/cash-flow/summary', () => jsonResponse(summary));
  desk.override('GET', '/cash-flow/monthly', () => jsonResponse([{ month: '2024-01', deposits: 50000 }]));
  desk.override('GET', '/cash-flow/transactions', (_req, _path, q) =>
    jsonResponse({
      total: 120,
      transactions: Array.from({ length: Math.min(Number(q.get('limit')), 120) }, (_, i) => ({
        id: i + 1,
        transaction_date: '2024-01-02',
        category: q.get('category') ?? 'deposit',
        transaction_sub_type: 'Deposit',
        symbol: null,
        description: 'ACH DEPOSIT',
        amount: 50000,
      })),
    }),
  );
  return desk;
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount() {
  render(
    <MemoryRouter initialEntries={['/performance']}>
      <AppProviders>
        <Performance />
      </AppProviders>
    </MemoryRouter>,
  );
  await advance();
  await advance();
}

const card = (label: string) => document.querySelector<HTMLElement>(`[data-metric-card="${label}"]`);
const cardValue = (label: string) => card(label)?.querySelector<HTMLElement>('[data-metric-value]') ?? null;
const queryString = (url: string) => new URL(url, 'http://page.test').searchParams;

vi.setConfig({ testTimeout: 20000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2025-03-04T15:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('metrics', () => {
  it('the header reads the answer; a best-cycle row sets the underlying and the cards follow it', async () => {
    setUp();
    await mount();
    expect(screen.getByRole('heading', { name: 'Performance' }).parentElement?.textContent).toContain('4 positions · 75% win rate');
    expect(cardValue('POSITIONS TRADED')?.textContent).toBe('4');
    expect(cardValue('PROFIT FACTOR')?.textContent).toBe('5.67×');
    expect(cardValue('CURRENT STREAK')?.textContent).toBe('1 W');

    const best = screen.getByRole('region', { name: 'BEST CYCLES' });
    const rows = within(best).getAllByRole('button', { pressed: false });
    expect(rows.map((r) => r.textContent)).toEqual(['AAPL+$120.00', 'KO+$75.00', 'KO+$60.00', 'AAPL−$45.00']);
    fireEvent.click(rows[1]!);
    await advance();
    expect(card('POSITIONS TRADED')).toBeNull();
    expect(cardValue('POSITIONS')?.textContent).toBe('2');
    expect(cardValue('WIN RATE')?.textContent).toBe('100.0%');
    // The header keeps the answer's own figures.
    expect(screen.getByRole('heading', { name: 'Performance' }).parentElement?.textContent).toContain('4 positions · 75% win rate');
    // Only KO's cycles are listed now; a second click clears the underlying.
    expect(within(screen.getByRole('region', { name: 'WORST CYCLES' })).getAllByRole('button', { pressed: true }).map((r) => r.textContent)).toEqual(['KO+$60.00', 'KO+$75.00']);
    fireEvent.click(within(screen.getByRole('region', { name: 'BEST CYCLES' })).getAllByRole('button', { pressed: true })[0]!);
    await advance();
    expect(cardValue('POSITIONS TRADED')?.textContent).toBe('4');
  });

  it('a symbol without cycles: 0.0% in the negative colour, no streak, profit-factor, win or loss cards, no strips', async () => {
    setUp();
    await mount();
    fireEvent.click(within(screen.getByRole('table', { name: 'By underlying' })).getByRole('button', { name: 'SPY' }));
    await advance();
    expect(cardValue('WIN RATE')?.textContent).toBe('0.0%');
    expect(cardValue('WIN RATE')?.style.color).toBe('var(--color-negative)');
    for (const gone of ['CURRENT STREAK', 'BEST STREAK', 'PROFIT FACTOR', 'AVG WIN', 'AVG LOSS']) expect(card(gone)).toBeNull();
    expect(screen.queryByRole('region', { name: 'BEST CYCLES' })).toBeNull();
    expect(screen.getAllByText('SPY').length).toBeGreaterThan(0);
  });

  it('a caption opens every cycle over its panel; Escape closes it, a pick toggles the underlying and closes it', async () => {
    setUp();
    await mount();
    const worst = screen.getByRole('region', { name: 'WORST CYCLES' });
    fireEvent.click(within(worst).getByRole('button', { name: /WORST CYCLES/ }));
    const overlay = screen.getByRole('dialog', { name: 'WORST CYCLES' });
    expect(within(overlay).getAllByRole('button').map((b) => b.textContent)).toEqual(['AAPL\u2212$45.00', 'KO+$60.00', 'KO+$75.00', 'AAPL+$120.00']);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'WORST CYCLES' })).toBeNull();
    fireEvent.click(within(worst).getByRole('button', { name: /WORST CYCLES/ }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'WORST CYCLES' })).getByRole('button', { name: /AAPL\+/ }));
    await advance();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(cardValue('POSITIONS')?.textContent).toBe('2');
  });

  it('a failed first load shows the error with Retry, which loads the page', async () => {
    const desk = setUp();
    let fail = true;
    desk.override('GET', '/metrics', () => (fail ? jsonResponse({ detail: 'database is locked' }, 500) : jsonResponse(METRICS)));
    await mount();
    await advance(11000);
    expect(screen.getByRole('alert').textContent).toContain('database is locked');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await advance();
    expect(cardValue('POSITIONS TRADED')?.textContent).toBe('4');
  });

  it('without accounts: the notice and the wheel drawing, no metrics', async () => {
    setUp({ accounts: [] });
    await mount();
    expect(screen.getByRole('note').textContent).toContain('No broker connected');
    expect(screen.getByRole('figure', { name: 'The Wheel Strategy' })).toBeTruthy();
    expect(card('WIN RATE')).toBeNull();
  });
});

describe('layout', () => {
  it('a stored plain list of section keys hides those sections; Customize stores the object form', async () => {
    localStorage.setItem('journal_sections', JSON.stringify(['strips', 'cycles']));
    setUp();
    await mount();
    expect(screen.queryByRole('region', { name: 'BEST CYCLES' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Wheel cycles' })).toBeNull();
    expect(screen.getByRole('region', { name: 'By underlying' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Customize' }));
    const sections = within(screen.getByRole('dialog', { name: 'Customize' })).getByRole('group', { name: 'SECTIONS' });
    fireEvent.click(within(sections).getByRole('checkbox', { name: 'Wheel Cycles' }));
    fireEvent.click(within(sections).getByRole('checkbox', { name: 'By Underlying' }));
    expect(JSON.parse(localStorage.getItem('journal_sections')!)).toEqual({ hidden: ['strips', 'table'] });
    expect(screen.getByRole('region', { name: 'Wheel cycles' })).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'By underlying' })).toBeNull();

    const cards = within(screen.getByRole('dialog', { name: 'Customize' })).getByRole('group', { name: 'METRIC CARDS' });
    fireEvent.click(within(cards).getByRole('checkbox', { name: 'Win Rate' }));
    expect(card('WIN RATE')).toBeNull();
    expect(JSON.parse(localStorage.getItem('journal_metric_cards')!).hidden).toEqual(['win_rate']);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog', { name: 'Customize' })).toBeNull();
  });

  it('the by-underlying table: Total of the shown rows, "Losing" filters, the review follows its order', async () => {
    setUp({ assistant: true });
    await mount();
    const table = screen.getByRole('table', { name: 'By underlying' });
    const symbols = () => [...table.querySelectorAll('tr[data-underlying-row]')].map((r) => r.getAttribute('data-underlying-row'));
    expect(symbols()).toEqual(['SPY', 'KO', 'AAPL']);
    const total = table.querySelector('tr[data-total-row]')!;
    expect(total.textContent).toContain('+$210.00');
    expect(total.textContent).toContain('+$255.00');
    expect(total.textContent).toContain('$34,000.00');
    expect(total.textContent).toContain('\u2212$3.70');
    fireEvent.click(screen.getByRole('button', { name: 'Losing' }));
    expect(symbols()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Profitable' }));
    expect(symbols()).toEqual(['SPY', 'KO', 'AAPL']);
  });
});

describe('Ask Tamsel', () => {
  it('with the assistant: hands the review to the chat; without: no button', async () => {
    setUp({ assistant: true });
    await mount();
    const opened: unknown[] = [];
    const onOpen = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener('tamsel:open', onOpen);
    fireEvent.click(screen.getByRole('button', { name: '◈ Ask Tamsel' }));
    window.removeEventListener('tamsel:open', onOpen);
    const message = (opened[0] as { message: string }).message;
    expect(message.split('\n')[0]).toBe('Performance review — All time');
    expect(message).toContain('By underlying: SPY +$250, KO +$130, AAPL +$85');
    expect(message.endsWith('Please identify patterns, highlight strengths, flag concerns, and suggest specific improvements.')).toBe(true);
  });

  it('is absent without the assistant', async () => {
    setUp({ assistant: false });
    await mount();
    expect(card('WIN RATE')).not.toBeNull();
    expect(screen.queryByRole('button', { name: '◈ Ask Tamsel' })).toBeNull();
  });
});

describe('wheel cycles', () => {
  it('a summary row only for an underlying with several cycles; a cycle’s trades are fetched once, and again after a failure', async () => {
    const desk = setUp();
    let failNext = true;
    desk.override('GET', '/cycles/7/trades', () =>
      failNext
        ? jsonResponse({ detail: 'boom' }, 500)
        : jsonResponse({ trades: [{ id: 1, executed_at: '2024-10-01T15:00:00Z', instrument_type: 'Equity Option', action: 'STO', option_type: 'P', symbol: 'KO    241018P00060000', underlying_symbol: 'KO', strike: 60, expiration_date: '2024-10-18', quantity: 1, fill_price: 0.85, total_value: 83.86 }, { id: 2, executed_at: '2024-10-18T21:00:00Z', instrument_type: 'Equity', action: 'Buy', symbol: 'KO', underlying_symbol: 'KO', quantity: 100, fill_price: 60, total_value: -6000 }] }),
    );
    await mount();
    const region = screen.getByRole('region', { name: 'Wheel cycles' });
    expect(region.textContent).toContain('3 completed · total +$430.00');
    expect([...region.querySelectorAll('tr[data-cycle-summary]')].map((r) => r.getAttribute('data-cycle-summary'))).toEqual(['KO']);
    expect(region.querySelector('tr[data-cycle-summary="KO"]')!.textContent).toContain('(2 cycles)');

    const expand = () => within(region.querySelector<HTMLElement>('tr[data-cycle="7"]')!).getByRole('button', { name: 'Show trade history' });
    fireEvent.click(expand());
    await advance();
    expect(region.querySelector('tr[data-cycle-trades="7"]')!.textContent).toBe('No trades found for this cycle window.');
    fireEvent.click(expand());
    failNext = false;
    fireEvent.click(expand());
    await advance();
    const trades = region.querySelector('tr[data-cycle-trades="7"]')!;
    expect([...trades.querySelectorAll('tr[data-cycle-trade]')].map((r) => r.children[1]!.textContent)).toEqual(['Put Sold', 'Assignment']);
    expect(trades.textContent).toContain('+$83.86');
    expect(trades.textContent).toContain('\u2212$6,000.00');
    fireEvent.click(expand());
    fireEvent.click(expand());
    await advance();
    expect(desk.calls('GET', '/cycles/7/trades')).toHaveLength(2);
    expect(region.querySelector('tr[data-cycle-trades="7"]')).not.toBeNull();
  });
});

describe('cash flow', () => {
  it('a user portfolio shows only the reason, and asks for no transactions', async () => {
    const desk = setUp({ summary: { reason: 'manual_portfolio', row_count: 0, totals: OK_SUMMARY.totals, true_return: null } });
    await mount();
    const cash = screen.getByRole('region', { name: 'Cash flow' });
    expect(within(cash).getByRole('status').textContent).toBe("Cash flow tracking isn't available for manual portfolios.");
    expect(cash.querySelectorAll('[data-metric-card]')).toHaveLength(0);
    expect(screen.queryByRole('region', { name: 'Cash transactions' })).toBeNull();
    expect(desk.calls('GET', '/cash-flow/transactions')).toHaveLength(0);
  });

  it('the cards and header of an account with movements', async () => {
    setUp();
    await mount();
    const cash = screen.getByRole('region', { name: 'Cash flow' });
    expect(cash.textContent).toContain('1 movement · total +$50,000');
    expect(cardValue('NET CONTRIBUTIONS')?.textContent).toBe('+$50,000');
    expect(cardValue('TRUE RETURN')?.textContent).toBe('+4.50%');
    expect(cardValue('NET ORGANIC')?.textContent).toBe('$0.00');
    expect(card('INTEREST')?.textContent).not.toContain('/');
  });

  it.each([
    { name: 'interest earned, none paid', totals: { interest_earned: 12.3, interest_paid: 0, net_organic: 12.3, fees: 0 }, interest: '+$12.30 / $0.00', organic: '+$12.30', fees: '$0.00' },
    { name: 'paid and earned cancel to float dust', totals: { interest_earned: 0.1 + 0.2, interest_paid: -0.3, net_organic: 0.1 + 0.2 - 0.3, fees: 0 }, interest: '+$0.30 / −$0.30', organic: '$0.00', fees: '$0.00' },
    { name: 'account fees charged', totals: { interest_earned: 0, interest_paid: -4.5, net_organic: -29.5, fees: -25 }, interest: '$0.00 / −$4.50', organic: '−$29.50', fees: '−$25.00' },
  ])('zero is "$0.00", never "−$0.00"; account fees are named apart: $name', async ({ totals, interest, organic, fees }) => {
    localStorage.setItem('orvell_settings', JSON.stringify({ priceDecimals: 2 }));
    setUp({ summary: { ...OK_SUMMARY, totals: { ...OK_SUMMARY.totals, ...totals } } });
    await mount();
    expect(card('INTEREST')?.textContent).toContain(interest);
    expect(cardValue('NET ORGANIC')?.textContent).toBe(organic);
    expect(cardValue('ACCOUNT FEES')?.textContent).toBe(fees);
    expect(card('FEES')).toBeNull();
  });

  it('"Show more" adds 50 rows; another filter starts again from 50; the active filter collapses the table', async () => {
    const desk = setUp();
    await mount();
    const box = () => screen.getByRole('region', { name: 'Cash transactions' });
    const rows = () => box().querySelectorAll('tr[data-cash-row]').length;
    expect(rows()).toBe(50);
    fireEvent.click(within(box()).getByRole('button', { name: 'Show more' }));
    await advance();
    expect(rows()).toBe(100);
    fireEvent.click(within(box()).getByRole('button', { name: 'Deposits' }));
    await advance();
    expect(rows()).toBe(50);
    const last = queryString(desk.calls('GET', '/cash-flow/transactions').at(-1)!.url);
    expect([last.get('category'), last.get('limit'), last.get('offset')]).toEqual(['deposit', '50', '0']);
    fireEvent.click(within(box()).getByRole('button', { name: /Deposits ▾/ }));
    expect(rows()).toBe(0);
    expect(box().textContent).toContain('120 total · collapsed');
    expect(within(box()).getByRole('button', { name: /Deposits ▸/ })).toBeTruthy();
  });

  it('an answer that arrives after a newer request started is dropped', async () => {
    const desk = setUp();
    const pending: Array<(r: Response) => void> = [];
    desk.override('GET', '/cash-flow/transactions', (_req, _path, q) => {
      const category = q.get('category');
      return new Promise<Response>((resolve) =>
        pending.push(() => resolve(jsonResponse({ total: 1, transactions: [{ id: 1, transaction_date: '2024-01-02', category: category ?? 'all', description: `answer for ${category ?? 'all'}`, amount: 5 }] }))),
      );
    });
    await mount();
    fireEvent.click(within(screen.getByRole('region', { name: 'Cash transactions' })).getByRole('button', { name: 'Fees' }));
    await advance();
    expect(pending).toHaveLength(2);
    pending[1]!(jsonResponse({}));
    await advance();
    pending[0]!(jsonResponse({}));
    await advance();
    expect(screen.getByRole('region', { name: 'Cash transactions' }).textContent).toContain('answer for fee');
    expect(screen.getByRole('region', { name: 'Cash transactions' }).textContent).not.toContain('answer for all');
  });

  it('the month tooltip lists only the series that moved', () => {
    render(<CashFlowTooltip month={{ month: '2025-03', deposits: 500, interest_earned: 0, fees: -3.25 }} />);
    expect(screen.getByText('Mar 25')).toBeTruthy();
    expect(screen.getByText('Deposits')).toBeTruthy();
    expect(screen.getByText('\u2212$3.25')).toBeTruthy();
    expect(screen.queryByText('Int earned')).toBeNull();
  });
});
