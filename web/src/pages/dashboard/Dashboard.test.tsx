import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PositionRow } from '../../api/positionTypes';
import { AppProviders } from '../../app/AppProviders';
import { useAccounts } from '../../app/selections/AccountContext';
import { useUnderlying } from '../../app/selections/UnderlyingContext';
import { jsonResponse } from '../../test/fakeFetch';
import { installFakeHost } from '../../test/fakeHost';
import { account, installFakeSidecar } from '../../test/fakeSidecar';
import Dashboard from '../Dashboard';
import type { SectorEntry, SummaryAnswer } from './types';

const SUMMARY: SummaryAnswer = {
  nlv: 61234.5,
  buying_power: 21432.08,
  cash: 12246.9,
  net_realized: 1195,
  unrealized: 491,
  csp_notional: 17500,
  capital_utilization_pct: 28.6,
  greeks: { delta: 47, gamma: -10, theta: 4, vega: -2 },
  earnings_alerts: [{ symbol: 'AAPL', earnings_date: '2026-03-06', time_of_day: 'AMC' }],
};
const POSITIONS: PositionRow[] = [
  { id: 1, symbol: 'AAPL P', underlying_symbol: 'AAPL', instrument_type: 'Equity Option', option_type: 'P', direction: 'Short', quantity: -1, open_price: 2, strike: 180, current_dte: 20, delta: -0.3 },
  { id: 2, symbol: 'KO', underlying_symbol: 'KO', instrument_type: 'Equity', direction: 'Long', quantity: 100, open_price: 60, current_price: 61 },
  { id: 3, symbol: 'XOM P', underlying_symbol: 'XOM', instrument_type: 'Equity Option', option_type: 'P', direction: 'Short', quantity: -1, open_price: 1, strike: 105, current_dte: 1, underlying_price: 101 },
];
const SECTORS: SectorEntry[] = [
  { sector: 'Technology', label: 'Technology', color: '#6366f1', count: 1, pct: 33.3, symbols: ['AAPL'] },
  { sector: 'Energy', label: 'Energy', color: '#f97316', count: 1, pct: 33.3, symbols: ['XOM'] },
  { sector: 'Consumer Defensive', label: 'Cons. Defensive', color: '#4ade80', count: 1, pct: 33.3, symbols: ['KO'] },
];

interface DeskOptions {
  accounts?: ReturnType<typeof account>[];
  summary?: () => Response;
}

function setUp(options: DeskOptions = {}) {
  installFakeHost('main');
  const desk = installFakeSidecar({ accounts: options.accounts ?? [account('5WT001', 'Individual'), account('USR-1', 'Imported')] });
  desk.override('GET', '/summary', options.summary ?? (() => jsonResponse(SUMMARY)));
  desk.override('GET', '/positions', () => jsonResponse(POSITIONS));
  desk.override('GET', '/pnl/history', () => jsonResponse([{ date: '2026-01-02', cumulative: 0 }, { date: '2026-02-02', cumulative: 1195 }]));
  desk.override('GET', '/pnl', () => jsonResponse({ net_realized: 1195, by_underlying: [{ symbol: 'AAPL', realized: 100, unrealized: 40, net_proceeds: 245, fees: 1.14 }] }));
  desk.override('GET', '/net-proceeds', () => jsonResponse({ total: -28919, by_account: [{ account_number: '5WT001', label: 'Individual', net_proceeds: -28919 }] }));
  desk.override('GET', '/cost-basis', () => jsonResponse({ positions: [{ symbol: 'KO', shares: 100, cost_basis_per_share: 58.76 }] }));
  desk.override('GET', '/sector-summary', () => jsonResponse(SECTORS));
  return desk;
}

/** Shows the shared selections, and switches the account, as the sidebar would. */
function Probe() {
  const { underlying } = useUnderlying();
  const { setCurrent } = useAccounts();
  return (
    <>
      <output data-testid="symbol">{underlying ?? ''}</output>
      <button type="button" onClick={() => setCurrent('USR-1')}>
        other account
      </button>
    </>
  );
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount() {
  render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <AppProviders>
        <Probe />
        <Dashboard />
      </AppProviders>
    </MemoryRouter>,
  );
  await advance();
  await advance();
}

const symbol = () => screen.getByTestId('symbol').textContent;
const card = (key: string) => document.querySelector(`[data-drag-key="${key}"]`) as HTMLElement | null;
const tableRows = () => within(screen.getByTestId('open-positions')).queryAllByRole('row').filter((r) => r.hasAttribute('data-position'));

vi.setConfig({ testTimeout: 20000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-03-04T15:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('loading', () => {
  it('a summary that keeps failing shows the error with Retry, which loads the page', async () => {
    let fail = true;
    setUp({ summary: () => (fail ? jsonResponse({ detail: 'database is locked' }, 500) : jsonResponse(SUMMARY)) });
    await mount();
    expect(screen.getByText('Loading…')).toBeTruthy();
    await advance(12 * 800);
    expect(screen.getByRole('alert').textContent).toContain('API /summary?account=5WT001&earnings_days=14 → 500: database is locked');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await advance();
    expect(card('nlv')?.textContent).toBe('Net Liq$61,235Buying Power $21,432');
  });

  it('a desk without accounts shows the quote of the day in place of the chart', async () => {
    setUp({ accounts: [] });
    await mount();
    expect(screen.getByTestId('quote-of-the-day').textContent).toMatch(/^“.+”— .+$/);
    expect(screen.queryByTestId('realized-chart')).toBeNull();
  });
});

describe('cards', () => {
  it('Customize shows Portfolio Health, whose clicks step its slides and are kept', async () => {
    setUp();
    await mount();
    expect(card('portfolio_health')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Customize' }));
    const statCards = screen.getByRole('group', { name: 'STAT CARDS' });
    expect(within(statCards).getAllByRole('checkbox').map((c) => (c as HTMLInputElement).checked)).toEqual([true, true, true, true, true, true, true, false]);
    fireEvent.click(within(statCards).getByLabelText('Portfolio Health'));
    fireEvent.click(within(screen.getByRole('group', { name: 'GREEKS' })).getByLabelText('Gamma Γ'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog', { name: 'Customize' })).toBeNull();
    expect(screen.queryByText('Gamma Γ')).toBeNull();

    const health = () => card('portfolio_health')!.textContent;
    expect(health()).toBe('Portfolio Health$21,432Buying Power');
    fireEvent.click(within(card('portfolio_health')!).getByRole('button'));
    expect(health()).toBe('Portfolio Health$17,500CSP Notional Obligation');
    fireEvent.click(within(card('portfolio_health')!).getByRole('button'));
    expect(health()).toBe('Portfolio Health28.6%Capital Utilization');
    fireEvent.click(within(card('portfolio_health')!).getByRole('button'));
    expect(health()).toBe('Portfolio Health$21,432Buying Power');
    expect(localStorage.getItem('dashboard_health_slide')).toBe('0');
    expect(JSON.parse(localStorage.getItem('dashboard_greeks')!)).toEqual({ order: ['delta', 'theta', 'gamma', 'vega'], hidden: ['gamma'] });
  });

  it('shows P&L as amounts coloured by sign, a loss with its minus, and the Greeks and costs', async () => {
    setUp();
    await mount();
    expect(card('unrealized')?.textContent).toBe('Unrealized P&L$491');
    expect(card('proceeds')?.textContent).toBe('Net Proceeds−$28,919');
    expect(screen.getByTestId('greeks-strip').textContent).toBe('Delta Δ47.0Theta Θ4.0Gamma Γ-10.0Vega V-2.0Costs$1');
  });

  it('the Realized card says it is before fees and the chart that it is after them', async () => {
    setUp();
    await mount();
    expect(card('realized')?.textContent).toMatch(/^Realized P&L.*before fees$/);
    expect(screen.getByText('REALIZED P&L · AFTER FEES')).toBeTruthy();
  });
});

describe('a user portfolio', () => {
  // Imported fills only: no snapshot, no marks, no Greeks; the open lots are its positions.
  const IMPORTED: SummaryAnswer = {
    nlv: null,
    buying_power: null,
    cash: null,
    net_realized: 1195,
    unrealized: null,
    csp_notional: 5000,
    capital_utilization_pct: null,
    greeks: { delta: null, gamma: null, theta: null, vega: null },
    earnings_alerts: [],
  };
  const LOTS: PositionRow[] = [
    { id: null, account_number: '5WT001', symbol: 'KO', underlying_symbol: 'KO', instrument_type: 'Equity', direction: 'Long', quantity: 100, open_price: 58, current_price: null, unrealized_pnl: null, status: 'open' },
  ];

  it('shows what it cannot know as "—", never $0', async () => {
    const desk = setUp({ summary: () => jsonResponse(IMPORTED) });
    desk.override('GET', '/positions', () => jsonResponse(LOTS));
    desk.override('GET', '/pnl', () => jsonResponse({ net_realized: 1195, by_underlying: [] }));
    await mount();
    expect(card('nlv')?.textContent).toBe('Net Liq—Buying Power —');
    expect(card('cash')?.textContent).toBe('Cash—');
    expect(card('unrealized')?.textContent).toBe('Unrealized P&L—');
    expect(card('total_pnl')?.textContent).toBe('Total P&L—');
    expect(card('realized')?.textContent).toBe('Realized P&L$1,195before fees');
    const [row] = tableRows();
    expect(row?.textContent).toContain('KO');
    expect(row?.textContent).not.toContain('$0');
  });
});

describe('clicks on the panels', () => {
  it('an earnings alert sets the symbol, a second click clears it', async () => {
    setUp();
    await mount();
    const alert = within(screen.getByTestId('charts-row')).getByRole('button', { name: /AAPL/ });
    expect(alert.textContent).toBe('AAPL2d · AMC');
    fireEvent.click(alert);
    expect(symbol()).toBe('AAPL');
    expect(card('proceeds')?.textContent).toBe('Net Proceeds · AAPL$245');
    expect(tableRows()).toHaveLength(1);
    fireEvent.click(alert);
    expect(symbol()).toBe('');
  });

  it('the expiring put shows ITM and toggles the symbol', async () => {
    setUp();
    await mount();
    const panel = screen.getByTestId('expiring-soon');
    expect(panel.textContent).toContain('EXPIRING SOON — 1 position');
    const row = within(panel).getByRole('button');
    expect(row.textContent).toMatch(/^1dXOM Put \$105 · ITM/);
    fireEvent.click(row);
    expect(symbol()).toBe('XOM');
    expect(screen.getByTestId('open-positions-counts').textContent).toBe('1 options · 0 equity');
  });

  it('a chosen sector narrows the table and costs but not the Greeks, and another account clears it', async () => {
    setUp();
    await mount();
    const sectors = screen.getByTestId('sectors');
    fireEvent.click(within(sectors).getByRole('button', { name: /Energy/ }));
    expect(screen.getByTestId('open-positions-counts').textContent).toBe('1 options · 0 equity');
    expect(within(sectors).getByTitle('Clear the sector').textContent).toBe('Energy ×');
    expect(screen.getByTestId('greeks-strip').textContent).toContain('Delta Δ47.0');
    expect(screen.getByTestId('greeks-strip').textContent).toContain('Costs$0');
    fireEvent.click(screen.getByRole('button', { name: 'other account' }));
    await advance();
    await advance();
    expect(screen.getByTestId('open-positions-counts').textContent).toBe('2 options · 1 equity');
    expect(within(screen.getByTestId('sectors')).queryByTitle('Clear the sector')).toBeNull();
  });
});
