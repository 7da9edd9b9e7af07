// The columns of the by-underlying table: label, width, and the cell of a row and of "Total".

import type { ReactNode } from 'react';
import { rateText, returnOnCost, type UnderlyingPnl, type UnderlyingTotals } from '../../lib/performance';
import { formatDay } from '../../lib/format';
import { signedColor, signedMoney, signedPercent } from '../../lib/numberFormat';
import { usdAtLeast2 } from '../../lib/positionsView';
import type { ColumnDef } from '../../widgets/columns/columnState';
import { PnlCell } from '../../widgets/PnlCell';
import { totalLabel } from './TotalRow';

const DASH = '—';
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export interface UnderlyingCellInput {
  row: UnderlyingPnl;
  rates: ReadonlyMap<string, number>;
  onToggleUnderlying: (symbol: string) => void;
}

export interface UnderlyingColumn extends ColumnDef {
  cell: (c: UnderlyingCellInput) => ReactNode;
  /** The cell of the "Total" row; "—" where a sum means nothing. */
  total?: (t: UnderlyingTotals) => ReactNode;
}

/** "+12.5%" or "−3.0%" in the colour of its sign; "—" without a cost basis. */
export function RocText({ roc }: { roc: number | null }) {
  if (roc === null) return <span style={{ color: 'var(--text-dim)' }}>{DASH}</span>;
  return <span style={{ color: signedColor(roc, 1) }}>{signedPercent(roc)}</span>;
}

function Fees({ fees }: { fees: number | null | undefined }) {
  if (!num(fees)) return <span style={{ color: 'var(--text-dim)' }}>{DASH}</span>;
  // Fees paid are money out; none paid is "$0.00", never "−$0.00".
  return <span style={{ color: signedColor(-Math.abs(fees)) }}>{signedMoney(-Math.abs(fees))}</span>;
}

const dollarsAtLeast2 = (v: number | null | undefined) => (num(v) ? `$${usdAtLeast2(v)}` : DASH);

export const UNDERLYING_COLUMNS: readonly UnderlyingColumn[] = [
  {
    key: 'underlying',
    label: 'Underlying',
    width: 150,
    cell: ({ row, onToggleUnderlying }) => (
      <button
        type="button"
        onClick={() => onToggleUnderlying(row.symbol)}
        style={{ padding: 0, border: 'none', background: 'none', color: 'var(--text-primary)', fontWeight: 700, fontSize: 'inherit', cursor: 'pointer' }}
      >
        {row.symbol}
      </button>
    ),
    total: () => totalLabel,
  },
  { key: 'realized', label: 'Realized P&L', width: 130, cell: ({ row }) => <PnlCell value={row.realized} />, total: (t) => <PnlCell value={t.realized} bold /> },
  { key: 'unrealized', label: 'Unrealized P&L', width: 130, cell: ({ row }) => <PnlCell value={row.unrealized} />, total: (t) => <PnlCell value={t.unrealized} bold /> },
  { key: 'cost_basis', label: 'Cost Basis', width: 110, cell: ({ row }) => dollarsAtLeast2(row.cost_basis), total: (t) => dollarsAtLeast2(t.costBasis) },
  { key: 'roc', label: 'ROC', width: 90, cell: ({ row }) => <RocText roc={returnOnCost(row.realized, row.cost_basis)} />, total: (t) => <RocText roc={t.roc} /> },
  { key: 'fees', label: 'Fees', width: 80, cell: ({ row }) => <Fees fees={row.fees} />, total: (t) => <Fees fees={t.fees} /> },
  {
    key: 'ann_rate',
    label: 'Ann. Rate',
    width: 110,
    cell: ({ row, rates }) => {
      const rate = rates.get(row.symbol);
      if (rate === undefined) return DASH;
      return <span style={{ color: rate >= 0 ? 'var(--color-interest)' : 'var(--color-negative)' }}>{rateText(rate)}</span>;
    },
  },
  { key: 'avg_days', label: 'Avg Days', width: 90, cell: ({ row }) => (num(row.avg_days) ? `${row.avg_days}d` : DASH) },
  { key: 'last_trade', label: 'Last Trade', width: 105, cell: ({ row }) => formatDay(row.last_trade) },
  { key: 'und_price', label: 'Und. Price', width: 95, cell: ({ row }) => (num(row.underlying_price) ? `$${row.underlying_price.toFixed(2)}` : DASH) },
];

/** What an annual rate counts: the closed option positions' returns, not the shares' realised P&L beside it. */
export const ANN_RATE_TIP =
  'Closed option positions only: their summed return over their summed days held, times 365, in $/yr at the average cadence. Shares and open positions are not counted, so it can differ from Realized P&L.';

export const UNDERLYING_HEADER_TIPS: Readonly<Record<string, string>> = {
  ann_rate: ANN_RATE_TIP,
  cost_basis:
    'Gross sum of buy-side trade values (Buy, BTO, BTC) per underlying — doesn’t subtract sells, premium credits, or fees, so it’s lifetime money out the door.',
  roc: 'Realized P&L ÷ Cost Basis — rough lifetime return on capital deployed to buying this name. Excludes unrealized gains, so open positions can read low.',
};
