// The columns of the completed wheel cycles: label, width, the cell of a cycle and of an
// underlying's summary row. Their sort values live with the cycle rules.

import type { ReactNode } from 'react';
import { formatDay } from '../../lib/format';
import { formatStrike, signedColor, signedPercent } from '../../lib/numberFormat';
import { cycleDays, cycleReturn, type CompletedCycle, type CycleSums } from '../../lib/wheelCycles';
import type { ColumnDef } from '../../widgets/columns/columnState';
import { PnlCell } from '../../widgets/PnlCell';

const DASH = '—';
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export interface CycleColumn extends ColumnDef {
  cell: (c: CompletedCycle) => ReactNode;
  /** The cell of an underlying's summary row; empty when absent. */
  summary?: (s: CycleSums) => ReactNode;
}

const strike = (v: number | null | undefined) => (num(v) && v !== 0 ? formatStrike(v) : DASH);

function AnnReturn({ value }: { value: number | null | undefined }) {
  if (!num(value)) return <span style={{ color: 'var(--text-dim)' }}>{DASH}</span>;
  return <span style={{ color: signedColor(value, 1) }}>{signedPercent(value)}</span>;
}

/** The first column's cell is drawn by the table itself (the expand button and the symbol). */
export const CYCLE_COLUMNS: readonly CycleColumn[] = [
  { key: 'underlying', label: 'Underlying', width: 115, cell: (c) => c.underlying_symbol },
  {
    key: 'dates',
    label: 'Dates',
    width: 185,
    cell: (c) => <span style={{ fontSize: 12 }}>{`${formatDay(c.started_at, '')} → ${formatDay(c.completed_at, '')}`}</span>,
  },
  { key: 'days', label: 'Days', width: 60, cell: (c) => cycleDays(c) ?? DASH },
  { key: 'asgn_at', label: 'Assigned @', width: 95, cell: (c) => strike(c.assignment_strike) },
  { key: 'called_at', label: 'Called @', width: 85, cell: (c) => strike(c.call_strike) },
  { key: 'put_prem', label: 'Put Prem', width: 90, cell: (c) => <PnlCell value={c.pre_assignment_premium ?? 0} />, summary: (s) => <PnlCell value={s.putPremium} /> },
  { key: 'cc_prem', label: 'CC Prem', width: 85, cell: (c) => <PnlCell value={c.total_premium} />, summary: (s) => <PnlCell value={s.ccPremium} /> },
  { key: 'equity_delta', label: 'Equity Δ', width: 95, cell: (c) => <PnlCell value={c.equity_gain} />, summary: (s) => <PnlCell value={s.equity} /> },
  { key: 'total_return', label: 'Total Return', width: 110, cell: (c) => <PnlCell value={cycleReturn(c)} bold />, summary: (s) => <PnlCell value={s.total} bold /> },
  { key: 'ann_return', label: 'Ann. Return', width: 95, cell: (c) => <AnnReturn value={c.ann_return} /> },
];
