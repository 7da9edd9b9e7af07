import type { BookRecord, PositionRow } from '../../api/positionTypes';
import { THEME_TOKENS } from '../../app/theme/tokens';
import { shownBookId, type TradeRow } from '../../lib/tradesView';
import { PositionStrategyPicker } from './PositionStrategyPicker';

export interface TradeStrategyPickerProps {
  trade: TradeRow;
  books: readonly BookRecord[];
  onAdd: (bookId: number) => void;
  onRemove: (bookId: number) => void;
  onSetPrimary: (bookId: number) => void;
  onUnassign: () => void;
}

/** The picker as a fill shows it: its primary book (else its first), "Unassigned" without one. */
export function tradePickerRow(trade: TradeRow, books: readonly BookRecord[]): PositionRow {
  const shown = shownBookId(trade);
  const book = books.find((b) => b.id === shown);
  const ids = trade.book_ids ?? [];
  return {
    id: trade.id,
    strategy: shown === null ? 'Unassigned' : (book?.name ?? `#${shown}`),
    strategy_color: shown === null ? null : (book?.color ?? null),
    strategy_id: typeof trade.primary_book_id === 'number' && ids.includes(trade.primary_book_id) ? trade.primary_book_id : null,
    book_ids: ids,
  };
}

/** The Strategy cell of a fill: the position picker over the fill's books, on the base background. */
export function TradeStrategyPicker({ trade, books, ...calls }: TradeStrategyPickerProps) {
  return <PositionStrategyPicker position={tradePickerRow(trade, books)} strategies={books} menuBackground={THEME_TOKENS.dark['--bg-base']} {...calls} />;
}
