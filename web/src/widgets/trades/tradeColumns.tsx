// The columns of the trades table: label, width, cell and sort value of each.

import type { ReactNode } from 'react';
import type { BookRecord } from '../../api/positionTypes';
import { formatDay } from '../../lib/format';
import { formatMoney, formatStrike } from '../../lib/numberFormat';
import { usdAtLeast2 } from '../../lib/positionsView';
import { actionColor, isOpening, shownBookId, signedAmountOf, type TradeRow } from '../../lib/tradesView';
import { PnlCell } from '../PnlCell';
import type { ColumnDef } from '../columns/columnState';
import { BookDots } from '../strategy/BookDots';
import { TradeStrategyPicker } from '../strategy/TradeStrategyPicker';

export interface TradeBookCalls {
  onTogglePrimary: (trade: TradeRow, bookId: number, wasPrimary: boolean) => void;
  onAdd: (trade: TradeRow, bookId: number) => void;
  onRemove: (trade: TradeRow, bookId: number) => void;
  onSetPrimary: (trade: TradeRow, bookId: number) => void;
  onUnassign: (trade: TradeRow) => void;
}

export interface TradeCellInput {
  trade: TradeRow;
  books: readonly BookRecord[];
  /** The running total of the fill. */
  cumulative: number | undefined;
  calls?: TradeBookCalls;
}

export interface TradeColumn extends ColumnDef {
  cell: (c: TradeCellInput) => ReactNode;
  /** Null: the column does not sort. */
  sort: ((c: { trade: TradeRow; books: readonly BookRecord[] }) => number | string) | null;
}

const DASH = '—';
const LAST_TEXT = '\uffff';
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const numOr = (v: unknown, fallback: number) => (num(v) ? v : fallback);

function Dots({ trade, books, calls }: TradeCellInput) {
  return (
    <BookDots
      bookIds={trade.book_ids}
      primaryId={trade.primary_book_id}
      books={books}
      dotTitle={(name, primary) => (primary ? `${name} (primary · click to unset)` : `${name} (click to set primary)`)}
      onDotClick={(id, primary) => calls?.onTogglePrimary(trade, id, primary)}
    />
  );
}

/** "+$1.00" for credits, "−$1.00" for the rest, coloured to match; "$0.00" for an expiration. */
function ActionAmount({ trade, amount }: { trade: TradeRow; amount: number | null | undefined }) {
  return <PnlCell value={signedAmountOf(trade, amount)} maxDecimals={4} />;
}

/** The name of the book a fill shows, or null without one. */
export function tradeBookName(trade: TradeRow, books: readonly BookRecord[]): string | null {
  const id = shownBookId(trade);
  if (id === null) return null;
  return books.find((b) => b.id === id)?.name ?? `#${id}`;
}

export const TRADE_COLUMNS: readonly TradeColumn[] = [
  { key: 'date', label: 'Date', width: 110, cell: ({ trade }) => formatDay(trade.executed_at, ''), sort: ({ trade }) => trade.executed_at ?? '' },
  {
    key: 'underlying',
    label: 'Underlying',
    width: 100,
    cell: (c) => (
      <>
        <strong style={{ color: 'var(--text-primary)' }}>{c.trade.underlying_symbol}</strong>
        <Dots {...c} />
      </>
    ),
    sort: ({ trade }) => trade.underlying_symbol ?? '',
  },
  {
    key: 'symbol',
    label: 'Symbol',
    width: 200,
    cell: (c) => (
      <>
        {c.trade.symbol}
        <Dots {...c} />
      </>
    ),
    sort: ({ trade }) => trade.symbol ?? '',
  },
  {
    key: 'open_close',
    label: 'Open/Close',
    width: 85,
    cell: ({ trade }) =>
      isOpening(trade.action) ? <span style={{ color: 'var(--color-positive)' }}>Open</span> : <span style={{ color: 'var(--text-dim)' }}>Close</span>,
    sort: ({ trade }) => (isOpening(trade.action) ? 'Open' : 'Close'),
  },
  {
    key: 'put_call',
    label: 'Put/Call',
    width: 75,
    cell: ({ trade }) =>
      trade.option_type === 'P' ? (
        <span style={{ color: 'var(--color-negative)' }}>Put</span>
      ) : trade.option_type === 'C' ? (
        <span style={{ color: 'var(--color-positive)' }}>Call</span>
      ) : (
        DASH
      ),
    sort: ({ trade }) => trade.option_type || LAST_TEXT,
  },
  { key: 'strike', label: 'Strike', width: 75, cell: ({ trade }) => formatStrike(trade.strike), sort: ({ trade }) => numOr(trade.strike, 0) },
  {
    key: 'expiry',
    label: 'Expiry',
    width: 100,
    cell: ({ trade }) => formatDay(trade.expiration_date),
    sort: ({ trade }) => trade.expiration_date || LAST_TEXT,
  },
  {
    key: 'type',
    label: 'Type',
    width: 70,
    cell: ({ trade }) => ((trade.instrument_type ?? '').includes('Option') ? 'Option' : 'Equity'),
    sort: ({ trade }) => trade.instrument_type ?? '',
  },
  {
    key: 'action',
    label: 'Action',
    width: 80,
    cell: ({ trade }) => <strong style={{ color: actionColor(trade.action) }}>{trade.action}</strong>,
    sort: ({ trade }) => trade.action ?? '',
  },
  { key: 'qty', label: 'Qty', width: 55, cell: ({ trade }) => trade.quantity, sort: ({ trade }) => numOr(trade.quantity, 0) },
  {
    key: 'fill_price',
    label: 'Fill Price',
    width: 90,
    cell: ({ trade }) => formatMoney(trade.fill_price, { decimals: 2 }),
    sort: ({ trade }) => numOr(trade.fill_price, 0),
  },
  {
    key: 'gross_proceeds',
    label: 'Gross',
    width: 110,
    cell: ({ trade }) => <ActionAmount trade={trade} amount={trade.gross_proceeds} />,
    sort: ({ trade }) => numOr(trade.gross_proceeds, 0),
  },
  {
    key: 'fees',
    label: 'Fees',
    width: 80,
    cell: ({ trade }) =>
      num(trade.fees) && trade.fees > 0 ? <span style={{ color: 'var(--color-warning)' }}>−${usdAtLeast2(trade.fees)}</span> : DASH,
    sort: ({ trade }) => numOr(trade.fees, 0),
  },
  {
    key: 'net_proceeds',
    label: 'Net',
    width: 110,
    cell: ({ trade }) => <ActionAmount trade={trade} amount={trade.net_proceeds} />,
    sort: ({ trade }) => numOr(trade.net_proceeds, 0),
  },
  {
    key: 'strategy',
    label: 'Strategy',
    width: 140,
    cell: ({ trade, books, calls }) =>
      calls ? (
        <TradeStrategyPicker
          trade={trade}
          books={books}
          onAdd={(id) => calls.onAdd(trade, id)}
          onRemove={(id) => calls.onRemove(trade, id)}
          onSetPrimary={(id) => calls.onSetPrimary(trade, id)}
          onUnassign={() => calls.onUnassign(trade)}
        />
      ) : (
        (tradeBookName(trade, books) ?? 'Unassigned')
      ),
    sort: ({ trade, books }) => tradeBookName(trade, books) ?? LAST_TEXT,
  },
  {
    key: 'cumulative',
    label: 'Cumulative',
    width: 115,
    defaultHidden: true,
    cell: ({ cumulative }) =>
      cumulative === undefined ? (
        DASH
      ) : (
        <PnlCell value={cumulative} bold maxDecimals={4} />
      ),
    sort: null,
  },
];

export const UNSORTABLE_TRADE_COLUMNS: ReadonlySet<string> = new Set(TRADE_COLUMNS.filter((c) => c.sort === null).map((c) => c.key));
