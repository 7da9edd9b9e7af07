// The columns of position tables: label, width, cell and sort value of each.

import type { ReactNode } from 'react';
import type { BookRecord, PositionRow } from '../../api/positionTypes';
import { signalRank, type ExitSignal } from '../../lib/exitSignal';
import { formatDay } from '../../lib/format';
import { formatGreek, formatMoney, formatStrike } from '../../lib/numberFormat';
import { isClosedRow, isOptionRow, multiplierOf, numOr, positionPnl } from '../../lib/positionsView';
import type { PopoverAnchor } from '../ConfirmPopover';
import type { ColumnDef } from '../columns/columnState';
import { DteBar } from '../DteBar';
import { PhaseBadge } from '../PhaseBadge';
import { PnlCell } from '../PnlCell';
import { ExitBadge, type ExitPopoverKind } from '../signals/ExitBadge';
import { BookDots } from '../strategy/BookDots';
import { PositionStrategyPicker } from '../strategy/PositionStrategyPicker';
import type { PositionMembership } from '../../api/membership';

/** What a sort value may read. */
export interface PositionSortInput {
  row: PositionRow;
  signal: ExitSignal | null;
  /** Now, in ms: the day count of open rows. */
  now: number;
}

/** What a cell may read and call. */
export interface PositionCellInput extends PositionSortInput {
  books: readonly BookRecord[];
  /** The row has a short option against it: its Symbol cell shows the arrow. */
  expandable?: boolean;
  expanded?: boolean;
  membership?: PositionMembership;
  onOpenPopover?: (kind: ExitPopoverKind, row: PositionRow, anchor: PopoverAnchor) => void;
}

export interface PositionColumn extends ColumnDef {
  cell: (c: PositionCellInput) => ReactNode;
  sort: (c: PositionSortInput) => number | string;
}

const DASH = '—';
const LOW = -Infinity;
const HIGH = Infinity;
/** Sorts after every date text. */
const LAST_TEXT = '\uffff';

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const money2 = (v: number | null | undefined) => formatMoney(v, { decimals: 2 });
const first10 = (v: string | null | undefined) => formatDay(v);

function timeOf(ts: string | null | undefined): number | null {
  if (!ts) return null;
  let iso = ts.replace(' ', 'T');
  if (!/(?:Z|[+-]\d{2}:?\d{2})$/.test(iso) && iso.includes('T')) iso += 'Z';
  const ms = Date.parse(iso);
  return Number.isFinite(ms) ? ms : null;
}

/** Whole days from opening to closing (to now while open); null without an opening. */
export function daysHeld(row: PositionRow, now: number): number | null {
  const opened = timeOf(row.opened_at);
  if (opened === null) return null;
  const end = timeOf(row.closed_at) ?? now;
  return Math.floor((end - opened) / 86400000);
}

/** Return on the premium or cost: P&L over open price × quantity × multiplier, in %. */
export function returnPct(row: PositionRow): number | null {
  const open = row.open_price;
  const qty = row.quantity;
  if (!num(open) || open === 0 || !num(qty) || qty === 0) return null;
  // An open row without a mark has no P&L yet, not 0%.
  if (!isClosedRow(row) && !num(row.unrealized_pnl)) return null;
  return (positionPnl(row) / (open * Math.abs(qty) * multiplierOf(row))) * 100;
}

/** Money taken in (short, positive) or paid out (long, negative), less fees for the net figure. */
export function proceeds(row: PositionRow, net: boolean): number | null {
  const open = row.open_price;
  const qty = row.quantity;
  if (!num(open) || !num(qty)) return null;
  const gross = open * Math.abs(qty) * multiplierOf(row);
  const fees = net ? numOr(row.open_fees, 0) : 0;
  return row.direction === 'Short' ? gross - fees : -gross - fees;
}

function ProceedsCell({ row, net }: { row: PositionRow; net: boolean }) {
  const v = proceeds(row, net);
  // Signed by the figure itself: fees larger than a small premium leave a short row negative.
  return v === null ? <>{DASH}</> : <PnlCell value={v} />;
}

export function costBasis(row: PositionRow): number | null {
  if (!num(row.open_price) || !num(row.quantity)) return null;
  return row.open_price * row.quantity * multiplierOf(row);
}

function SymbolCell({ row, books, expandable, expanded, membership }: PositionCellInput, text: ReactNode) {
  // The symbol keeps its one line whole; the strategy dots beside it move under it when the
  // column has no room for both, rather than pushing the symbol's end under an ellipsis.
  return (
    <span style={{ display: 'inline-flex', flexWrap: 'wrap', alignItems: 'center', rowGap: 2, maxWidth: '100%', verticalAlign: 'middle' }}>
      {expandable && <span style={{ display: 'inline-block', width: 14, marginLeft: -14, color: 'var(--text-dim)' }}>{expanded ? '▾' : '▸'}</span>}
      <span data-symbol-text="" style={{ whiteSpace: 'nowrap' }}>
        {text}
      </span>
      <BookDots
        bookIds={row.book_ids}
        primaryId={row.strategy_id}
        books={books}
        dotTitle={(name, primary) => (primary ? `${name} (lead)` : `${name} (click to set as lead)`)}
        onDotClick={(id) => void membership?.onSetPrimary(row, id)}
      />
    </span>
  );
}

/**
 * The columns shown at first (Symbol, Type, Strike, Dir, Qty, Open $, Mark $, Expiry,
 * Unrealized, DTE, Phase, Δ and Exit) fit a 1440 px window beside the sidebar; the others are a
 * tick away under "Columns".
 */
export const POSITION_COLUMNS: readonly PositionColumn[] = [
  {
    key: 'symbol',
    label: 'Symbol',
    width: 200,
    cell: (c) => SymbolCell(c, c.row.symbol),
    sort: ({ row }) => row.symbol ?? '',
  },
  {
    key: 'underlying',
    label: 'Underlying',
    width: 100,
    defaultHidden: true,
    cell: (c) => SymbolCell({ ...c, expandable: false }, <strong style={{ color: 'var(--text-primary)' }}>{c.row.underlying_symbol}</strong>),
    sort: ({ row }) => row.underlying_symbol ?? '',
  },
  {
    key: 'type',
    label: 'Type',
    width: 65,
    cell: ({ row }) => (isOptionRow(row) ? (row.option_type === 'P' ? 'Put' : 'Call') : 'Equity'),
    sort: ({ row }) => row.option_type ?? '',
  },
  {
    key: 'strike',
    label: 'Strike',
    width: 75,
    cell: ({ row }) => (isOptionRow(row) ? formatStrike(row.strike) : DASH),
    sort: ({ row }) => numOr(row.strike, LOW),
  },
  {
    key: 'dir',
    label: 'Dir',
    width: 65,
    cell: ({ row }) => (
      <span style={{ color: row.direction === 'Short' ? 'var(--color-negative)' : 'var(--color-positive)' }}>{row.direction}</span>
    ),
    sort: ({ row }) => row.direction ?? '',
  },
  { key: 'qty', label: 'Qty', width: 50, cell: ({ row }) => row.quantity, sort: ({ row }) => numOr(row.quantity, 0) },
  { key: 'open_price', label: 'Open $', width: 80, cell: ({ row }) => money2(row.open_price), sort: ({ row }) => numOr(row.open_price, 0) },
  { key: 'current_price', label: 'Mark $', width: 90, cell: ({ row }) => money2(row.current_price), sort: ({ row }) => numOr(row.current_price, 0) },
  {
    key: 'underlying_price',
    label: 'Underlying $',
    width: 110,
    defaultHidden: true,
    cell: ({ row }) => money2(row.underlying_price),
    sort: ({ row }) => numOr(row.underlying_price, 0),
  },
  {
    key: 'expiry',
    label: 'Expiry',
    width: 100,
    cell: ({ row }) => (isOptionRow(row) ? first10(row.expiration_date) : DASH),
    sort: ({ row }) => row.expiration_date || LAST_TEXT,
  },
  { key: 'trade_date', label: 'Trade Date', width: 100, defaultHidden: true, cell: ({ row }) => first10(row.opened_at), sort: ({ row }) => row.opened_at || LAST_TEXT },
  {
    key: 'close_date',
    label: 'Close Date',
    width: 100,
    defaultHidden: true,
    cell: ({ row }) => first10(row.closed_at),
    sort: ({ row }) => row.closed_at || LAST_TEXT,
  },
  {
    key: 'days_held',
    label: 'Days Open',
    width: 75,
    defaultHidden: true,
    cell: ({ row, now }) => {
      const d = daysHeld(row, now);
      return d === null ? DASH : `${d}d`;
    },
    sort: ({ row, now }) => daysHeld(row, now) ?? LOW,
  },
  {
    key: 'unrealized',
    label: 'Unrealized',
    width: 105,
    cell: ({ row }) => (isClosedRow(row) ? DASH : <PnlCell value={row.unrealized_pnl} bold />),
    sort: ({ row }) => (isClosedRow(row) ? LOW : numOr(row.unrealized_pnl, 0)),
  },
  {
    key: 'realized',
    label: 'Realized',
    width: 105,
    defaultHidden: true,
    cell: ({ row }) => <PnlCell value={numOr(row.realized_pnl, 0)} bold />,
    sort: ({ row }) => numOr(row.realized_pnl, 0),
  },
  {
    key: 'gross_proceeds',
    label: 'Gross Proceeds',
    width: 120,
    defaultHidden: true,
    cell: ({ row }) => <ProceedsCell row={row} net={false} />,
    sort: ({ row }) => proceeds(row, false) ?? 0,
  },
  {
    key: 'net_proceeds',
    label: 'Net Proceeds',
    width: 115,
    defaultHidden: true,
    cell: ({ row }) => <ProceedsCell row={row} net />,
    sort: ({ row }) => proceeds(row, true) ?? 0,
  },
  {
    key: 'rop',
    label: 'Ret %',
    width: 90,
    defaultHidden: true,
    cell: ({ row }) => {
      const r = returnPct(row);
      if (r === null) return DASH;
      return <span style={{ color: r >= 0 ? 'var(--color-positive)' : 'var(--color-negative)' }}>{`${r >= 0 ? '+' : ''}${r.toFixed(1)}%`}</span>;
    },
    sort: ({ row }) => returnPct(row) ?? LOW,
  },
  {
    key: 'dte',
    label: 'DTE',
    width: 110,
    cell: ({ row }) => (isOptionRow(row) ? <DteBar pctElapsed={row.dte_pct_elapsed} currentDte={row.current_dte} /> : DASH),
    sort: ({ row }) => numOr(row.current_dte, HIGH),
  },
  {
    key: 'dte_at_entry',
    label: 'DTE@Entry',
    width: 90,
    defaultHidden: true,
    cell: ({ row }) => (num(row.dte_at_entry) ? `${row.dte_at_entry}d` : DASH),
    sort: ({ row }) => numOr(row.dte_at_entry, LOW),
  },
  {
    key: 'phase',
    label: 'Phase',
    width: 120,
    cell: ({ row }) => (row.wheel_phase ? <PhaseBadge label={row.wheel_phase.replace('_', ' ')} phase={row.wheel_phase} /> : DASH),
    sort: ({ row }) => row.wheel_phase ?? '',
  },
  {
    key: 'strategy',
    label: 'Strategy',
    width: 140,
    defaultHidden: true,
    cell: ({ row, books, membership }) =>
      membership ? (
        <PositionStrategyPicker
          position={row}
          strategies={books}
          onAdd={(id) => void membership.onAdd(row, id)}
          onRemove={(id) => void membership.onRemove(row, id)}
          onSetPrimary={(id) => void membership.onSetPrimary(row, id)}
          onUnassign={() => void membership.onUnassign(row)}
        />
      ) : (
        (row.strategy ?? 'Unassigned')
      ),
    sort: ({ row }) => row.strategy ?? '',
  },
  { key: 'delta', label: 'Δ Delta', width: 80, cell: ({ row }) => formatGreek(row.delta, 2), sort: ({ row }) => numOr(row.delta, 0) },
  { key: 'theta', label: 'Θ Theta', width: 80, defaultHidden: true, cell: ({ row }) => formatGreek(row.theta, 2), sort: ({ row }) => numOr(row.theta, 0) },
  {
    key: 'gamma',
    label: 'Γ Gamma',
    width: 80,
    defaultHidden: true,
    cell: ({ row }) => (isOptionRow(row) ? formatGreek(row.gamma, 2) : DASH),
    sort: ({ row }) => numOr(row.gamma, 0),
  },
  {
    key: 'vega',
    label: 'V Vega',
    width: 80,
    defaultHidden: true,
    cell: ({ row }) => (isOptionRow(row) ? formatGreek(row.vega, 2) : DASH),
    sort: ({ row }) => numOr(row.vega, 0),
  },
  {
    key: 'iv',
    label: 'IV',
    width: 65,
    defaultHidden: true,
    cell: ({ row }) => (num(row.iv) ? `${(row.iv * 100).toFixed(1)}%` : DASH),
    sort: ({ row }) => numOr(row.iv, 0),
  },
  {
    key: 'iv_rank',
    label: 'IV Rank',
    width: 75,
    defaultHidden: true,
    cell: ({ row }) =>
      num(row.iv_rank) ? <span style={{ color: row.iv_rank >= 50 ? 'var(--color-warning)' : undefined }}>{`${row.iv_rank.toFixed(0)}%`}</span> : DASH,
    sort: ({ row }) => numOr(row.iv_rank, LOW),
  },
  {
    key: 'cost_basis',
    label: 'Cost Basis',
    width: 100,
    defaultHidden: true,
    cell: ({ row }) => money2(costBasis(row)),
    sort: ({ row }) => costBasis(row) ?? LOW,
  },
  {
    key: 'capital_req',
    label: 'Capital Req',
    width: 100,
    defaultHidden: true,
    cell: ({ row }) => money2(row.capital_requirement),
    sort: ({ row }) => numOr(row.capital_requirement, LOW),
  },
  {
    key: 'exit',
    label: 'Exit',
    width: 90,
    cell: ({ row, signal, onOpenPopover }) => <ExitBadge position={row} signal={signal} onOpen={onOpenPopover} />,
    sort: ({ signal }) => signalRank(signal),
  },
];
