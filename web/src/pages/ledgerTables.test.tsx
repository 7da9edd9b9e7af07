// Positions and Trades share one grouped table: each page's groups, figures, folding and
// group selection as the user meets them.
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import type { PositionRow } from '../api/positionTypes';
import { AppProviders } from '../app/AppProviders';
import type { TradeRow } from '../lib/tradesView';
import { jsonResponse } from '../test/fakeFetch';
import { installFakeHost } from '../test/fakeHost';
import { account, installFakeSidecar } from '../test/fakeSidecar';
import Positions from './Positions';
import Trades from './Trades';

vi.setConfig({ testTimeout: 20000 });

const ACCOUNT = '5WT001';

const POSITIONS: PositionRow[] = [
  { id: 1, account_number: ACCOUNT, symbol: 'KO', underlying_symbol: 'KO', instrument_type: 'Equity', direction: 'Long', quantity: 100, unrealized_pnl: 50, realized_pnl: 0, status: 'open' },
  { id: 2, account_number: ACCOUNT, symbol: 'KO  270114C00062000', underlying_symbol: 'KO', instrument_type: 'Equity Option', option_type: 'C', direction: 'Short', quantity: 1, unrealized_pnl: -20, realized_pnl: 0, status: 'open' },
  { id: 3, account_number: ACCOUNT, symbol: 'AMD', underlying_symbol: 'AMD', instrument_type: 'Equity', direction: 'Long', quantity: 10, unrealized_pnl: 5, realized_pnl: 0, status: 'open' },
];

const TRADES: TradeRow[] = [
  { id: 11, executed_at: '2026-03-02T15:00:00Z', symbol: 'KO', underlying_symbol: 'KO', instrument_type: 'Equity', action: 'BTO', quantity: 100, net_proceeds: 6000 },
  { id: 12, executed_at: '2026-03-03T15:00:00Z', symbol: 'KO  270114C00062000', underlying_symbol: 'KO', instrument_type: 'Equity Option', action: 'STO', quantity: 1, net_proceeds: 55 },
  { id: 13, executed_at: '2026-03-01T15:00:00Z', symbol: 'AMD', underlying_symbol: 'AMD', instrument_type: 'Equity', action: 'BTO', quantity: 10, net_proceeds: 1500 },
];

async function mount(page: 'positions' | 'trades', storage: Record<string, string>) {
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  installFakeHost('main');
  const desk = installFakeSidecar({ accounts: [account(ACCOUNT, 'Individual')] });
  desk.override('GET', '/positions', () => jsonResponse(POSITIONS));
  desk.override('GET', '/pnl', () => jsonResponse({ by_underlying: [{ symbol: 'KO', realized: 10, unrealized: 30 }] }));
  desk.override('GET', '/trades', () => jsonResponse({ total: TRADES.length, trades: TRADES }));
  render(
    <MemoryRouter initialEntries={[`/${page}`]}>
      <AppProviders>{page === 'positions' ? <Positions /> : <Trades />}</AppProviders>
    </MemoryRouter>,
  );
  await vi.waitFor(() => expect(document.querySelector('tr[data-group-header]'), document.body.textContent ?? '').not.toBeNull(), { timeout: 10000 });
}

const header = (label: string) => document.querySelector<HTMLElement>(`tr[data-group-header="${label}"]`)!;
const rowsShown = (attr: string) => [...document.querySelectorAll(`tbody tr[${attr}]`)].map((tr) => tr.getAttribute(attr));

describe('the positions table', () => {
  it('groups by underlying with each group’s figures; a click opens a group and is remembered', async () => {
    await mount('positions', { positions_expandedGroups: JSON.stringify(['AMD']) });
    expect(header('KO').textContent).toBe('▸KO2 positionsTotal P&L +$40.00Unrealized +$30.00Realized $0.00· 1/2 profitable');
    expect(rowsShown('data-position')).toHaveLength(1);
    fireEvent.click(header('KO'));
    expect(rowsShown('data-position')).toHaveLength(3);
    expect(JSON.parse(localStorage.getItem('positions_expandedGroups')!).sort()).toEqual(['AMD', 'KO']);
    fireEvent.doubleClick(header('AMD'));
    expect(rowsShown('data-position')).toHaveLength(0);
  });
});

describe('the trades table', () => {
  it('a click opens a group and is remembered; while selecting, a header click picks the whole group', async () => {
    await mount('trades', {});
    expect(header('KO').textContent).toBe('▸KO2 fillsNet −$5,945.00');
    fireEvent.click(header('KO'));
    expect(rowsShown('data-trade')).toEqual(['11', '12']);
    expect(JSON.parse(localStorage.getItem('trades_expandedGroups')!)).toEqual(['KO']);

    fireEvent.click(screen.getByRole('button', { name: /Select$/ }));
    fireEvent.click(header('KO'));
    expect(header('KO').textContent).toBe('✓KO2 fills2 selectedNet −$5,945.00');
    expect(header('KO').title).toBe('Click to select/deselect all in group');
    expect(document.querySelectorAll('tbody tr[data-trade][aria-selected="true"]')).toHaveLength(2);
    // Still open: selecting folds nothing.
    expect(JSON.parse(localStorage.getItem('trades_expandedGroups')!)).toEqual(['KO']);
  });
});
