import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { PositionRow } from '../../api/positionTypes';
import { DASHBOARD_POSITION_COLUMNS, groupDashboardPositions, sortDashboardPositions } from './dashboardColumns';

const column = (key: string) => {
  const c = DASHBOARD_POSITION_COLUMNS.find((d) => d.key === key);
  if (!c) throw new Error(key);
  return c;
};
const ROWS: PositionRow[] = [
  { symbol: 'KO', underlying_symbol: 'KO', instrument_type: 'Equity', direction: 'Long', quantity: 100, open_price: 60, unrealized_pnl: null, position_type: 'shares' },
  { symbol: 'AAPL P', underlying_symbol: 'AAPL', instrument_type: 'Equity Option', direction: 'Short', quantity: -1, open_price: 2, unrealized_pnl: 50, position_type: 'put', strategy: 'Wheel' },
  { symbol: 'KO C', underlying_symbol: 'KO', instrument_type: 'Equity Option', direction: 'Short', quantity: -1, open_price: 0.5, unrealized_pnl: -25, position_type: 'covered_call' },
];
const symbols = (rows: PositionRow[]) => rows.map((r) => r.symbol);

describe('the open-positions table', () => {
  it.each([
    { name: 'no sort column keeps the sidecar order', key: null, dir: 'asc' as const, out: ['KO', 'AAPL P', 'KO C'] },
    { name: 'Type sorts by instrument type', key: 'type', dir: 'asc' as const, out: ['KO', 'AAPL P', 'KO C'] },
    { name: 'Unrealized counts a missing value as 0', key: 'unrealized', dir: 'desc' as const, out: ['AAPL P', 'KO', 'KO C'] },
    { name: 'Ret/Prem puts rows without an option return lowest', key: 'rop', dir: 'asc' as const, out: ['KO', 'KO C', 'AAPL P'] },
  ])('$name', ({ key, dir, out }) => {
    expect(symbols(sortDashboardPositions(ROWS, key ? column(key) : null, dir, 0))).toEqual(out);
  });

  it('shows options as "Option", the return on premium signed, and equity without one', () => {
    const cell = (key: string, row: PositionRow) => render(<>{column(key).cell({ row, signal: null, now: 0, books: [] })}</>).container.textContent;
    expect([cell('type', ROWS[0]!), cell('type', ROWS[1]!)]).toEqual(['Equity', 'Option']);
    expect([cell('rop', ROWS[0]!), cell('rop', ROWS[1]!), cell('rop', ROWS[2]!)]).toEqual(['—', '+25.0%', '-50.0%']);
  });

  it.each([
    { grouping: 'underlying' as const, out: [['AAPL', 1], ['KO', 2]] },
    { grouping: 'position_type' as const, out: [['covered_call', 1], ['put', 1], ['shares', 1]] },
    { grouping: 'strategy' as const, out: [['Other', 2], ['Wheel', 1]] },
  ])('groups by $grouping, missing as "Other", in label order', ({ grouping, out }) => {
    expect(groupDashboardPositions(ROWS, grouping)?.map((g) => [g.label, g.rows.length])).toEqual(out);
    expect(groupDashboardPositions(ROWS, 'none')).toBeNull();
  });
});
