// The compact open-positions table of the Dashboard: its columns take the cells and sort values
// of the Positions page's columns, under their own keys, labels and widths.

import type { PositionRow } from '../../api/positionTypes';
import { isOptionRow, numOr } from '../../lib/positionsView';
import { sortRows, type RowGroup, groupRows } from '../../lib/tableGroups';
import type { ColumnDef, SortDir } from '../../widgets/columns/columnState';
import { PnlCell } from '../../widgets/PnlCell';
import { POSITION_COLUMNS, returnPct, type PositionColumn, type PositionSortInput } from '../../widgets/positions/positionColumns';

export const DASHBOARD_TABLE_ID = 'dashboard-positions';

export interface DashboardColumn extends ColumnDef {
  cell: PositionColumn['cell'];
  sort: PositionColumn['sort'];
}

const positionsColumn = (key: string): PositionColumn => {
  const c = POSITION_COLUMNS.find((p) => p.key === key);
  if (!c) throw new Error(`no positions column "${key}"`);
  return c;
};

/** A column of the Positions page under the Dashboard's key, label and width. */
function like(positionsKey: string, key: string, label: string, width: number): DashboardColumn {
  const { cell, sort } = positionsColumn(positionsKey);
  return { key, label, width, cell, sort };
}

const optionReturn = (row: PositionRow): number | null => (isOptionRow(row) ? returnPct(row) : null);

export const DASHBOARD_POSITION_COLUMNS: readonly DashboardColumn[] = [
  { key: 'symbol', label: 'Symbol', width: 160, cell: ({ row }) => row.symbol, sort: ({ row }) => row.symbol ?? '' },
  {
    key: 'underlying',
    label: 'Underlying',
    width: 100,
    cell: ({ row }) => <strong style={{ color: 'var(--text-primary)' }}>{row.underlying_symbol}</strong>,
    sort: ({ row }) => row.underlying_symbol ?? '',
  },
  {
    key: 'type',
    label: 'Type',
    width: 70,
    cell: ({ row }) => (isOptionRow(row) ? 'Option' : 'Equity'),
    sort: ({ row }) => row.instrument_type ?? '',
  },
  like('strike', 'strike', 'Strike', 75),
  like('dir', 'dir', 'Dir', 65),
  like('qty', 'qty', 'Qty', 50),
  like('open_price', 'open', 'Open', 80),
  like('current_price', 'current', 'Mark', 90),
  like('underlying_price', 'underlying_price', 'Underlying $', 110),
  {
    key: 'unrealized',
    label: 'Unrealized',
    width: 105,
    cell: ({ row }) => <PnlCell value={row.unrealized_pnl} />,
    sort: ({ row }) => numOr(row.unrealized_pnl, 0),
  },
  like('dte', 'dte', 'DTE', 110),
  like('phase', 'phase', 'Phase', 120),
  like('delta', 'delta', 'Δ', 60),
  like('theta', 'theta', 'Θ', 60),
  like('expiry', 'expiry', 'Expiry', 100),
  {
    key: 'rop',
    label: 'Ret/Prem',
    width: 90,
    cell: ({ row }) => {
      const r = optionReturn(row);
      if (r === null) return '—';
      return <span style={{ color: r >= 0 ? 'var(--color-positive)' : 'var(--color-negative)' }}>{`${r >= 0 ? '+' : ''}${r.toFixed(1)}%`}</span>;
    },
    sort: ({ row }) => optionReturn(row) ?? -Infinity,
  },
  like('gross_proceeds', 'gross_proceeds', 'Gross Proceeds', 120),
  like('net_proceeds', 'net_proceeds', 'Net Proceeds', 120),
];

/** The rows by the table's sort column (none: the sidecar's order); ties keep their order. */
export function sortDashboardPositions(rows: readonly PositionRow[], column: DashboardColumn | null, dir: SortDir, now: number): PositionRow[] {
  return sortRows(rows, column ? (row) => column.sort({ row, signal: null, now } satisfies PositionSortInput) : null, dir);
}

export type DashboardGrouping = 'none' | 'underlying' | 'position_type' | 'strategy';

export const DASHBOARD_GROUP_BUTTONS: ReadonlyArray<[Exclude<DashboardGrouping, 'none'>, string]> = [
  ['underlying', 'Underlying'],
  ['position_type', 'Type'],
  ['strategy', 'Strategy'],
];

/** The sorted rows in groups by the grouping's field ("Other" when missing), in label order; null for none. */
export function groupDashboardPositions(sorted: readonly PositionRow[], grouping: DashboardGrouping): RowGroup<PositionRow>[] | null {
  if (grouping === 'none') return null;
  const field = grouping === 'underlying' ? 'underlying_symbol' : grouping;
  return groupRows(
    sorted,
    (r) => {
      const v = r[field];
      const label = typeof v === 'string' && v !== '' ? v : 'Other';
      return { key: label, label };
    },
    false,
  );
}
