import type { MouseEvent } from 'react';
import type { BookRecord } from '../../api/positionTypes';

export interface BookDotsProps {
  bookIds: readonly number[] | null | undefined;
  primaryId: number | null | undefined;
  books: readonly BookRecord[];
  /** A dot's tooltip from its book's name and whether it is the primary. */
  dotTitle: (name: string, primary: boolean) => string;
  onDotClick: (bookId: number, primary: boolean) => void;
}

/**
 * One dot per book of a row, in the book's colour (accent for a book not in the list); the
 * primary larger with a white outline. A click on a dot goes to `onDotClick`, never to the row.
 */
export function BookDots({ bookIds, primaryId, books, dotTitle, onDotClick }: BookDotsProps) {
  const ids = bookIds ?? [];
  if (ids.length === 0) return null;
  const byId = new Map(books.map((b) => [b.id, b]));
  const several = ids.length > 1;
  const names = ids.map((id) => byId.get(id)?.name ?? `#${id}`);
  return (
    <span title={names.join(', ')} style={{ display: 'inline-flex', alignItems: 'center', gap: 3, marginLeft: 6, verticalAlign: 'middle' }}>
      {ids.map((id, i) => {
        const primary = id === primaryId;
        const size = primary ? 9 : 7;
        const name = names[i] ?? '';
        const title = dotTitle(name, primary);
        return (
          <span
            key={id}
            role="button"
            aria-label={title}
            title={title}
            data-book-dot={id}
            onMouseDown={(e: MouseEvent) => e.stopPropagation()}
            onClick={(e: MouseEvent) => {
              e.stopPropagation();
              onDotClick(id, primary);
            }}
            style={{
              display: 'inline-block',
              flex: 'none',
              width: size,
              height: size,
              boxSizing: 'border-box',
              borderRadius: '50%',
              background: byId.get(id)?.color || 'var(--accent)',
              border: primary ? '1.5px solid #ffffff' : several ? '1px solid var(--accent)' : undefined,
              cursor: 'pointer',
            }}
          />
        );
      })}
    </span>
  );
}
