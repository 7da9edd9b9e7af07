// A position's books: every change goes to the sidecar by the position's id when it has one,
// else by its account and symbol (closed positions that exist only as trades).

import { useCallback } from 'react';
import { useBook } from '../app/selections/BookContext';
import { api } from './api';
import type { PositionRow } from './positionTypes';

type Row = Pick<PositionRow, 'id' | 'account_number' | 'symbol'>;

type Target = { id: number } | { account: string; symbol: string } | null;

export function membershipTarget(row: Row): Target {
  if (typeof row.id === 'number') return { id: row.id };
  if (row.account_number && row.symbol) return { account: row.account_number, symbol: row.symbol };
  return null;
}

/** Makes a book the primary of all the position's trades; null unassigns them. False when the row names no position. */
export async function setPositionBook(row: Row, bookId: number | null): Promise<boolean> {
  const t = membershipTarget(row);
  if (!t) return false;
  await ('id' in t ? api.setPositionStrategy(t.id, bookId) : api.setPositionStrategyBySymbol(t.account, t.symbol, bookId));
  return true;
}

export async function addPositionToBook(row: Row, bookId: number): Promise<boolean> {
  const t = membershipTarget(row);
  if (!t) return false;
  await ('id' in t ? api.addPositionToBook(t.id, bookId) : api.addPositionToBookBySymbol(t.account, t.symbol, bookId));
  return true;
}

export async function removePositionFromBook(row: Row, bookId: number): Promise<boolean> {
  const t = membershipTarget(row);
  if (!t) return false;
  await ('id' in t ? api.removePositionFromBook(t.id, bookId) : api.removePositionFromBookBySymbol(t.account, t.symbol, bookId));
  return true;
}

export interface PositionMembership {
  onUnassign: (row: Row) => Promise<void>;
  onAdd: (row: Row, bookId: number) => Promise<void>;
  onRemove: (row: Row, bookId: number) => Promise<void>;
  onSetPrimary: (row: Row, bookId: number) => Promise<void>;
}

/**
 * The picker's changes as a page makes them: after a success `refresh` reloads the page's
 * positions and books and every other book list reloads too; a failure goes to the console
 * and the row keeps its old state.
 */
export function usePositionMembership(refresh: () => void): PositionMembership {
  const { bumpBooksVersion } = useBook();
  const run = useCallback(
    async (change: () => Promise<boolean>, failure: string) => {
      try {
        if (!(await change())) return;
      } catch (err) {
        console.error(failure, err);
        return;
      }
      refresh();
      bumpBooksVersion();
    },
    [refresh, bumpBooksVersion],
  );
  return {
    onUnassign: useCallback((row) => run(() => setPositionBook(row, null), 'Failed to assign strategy'), [run]),
    onAdd: useCallback((row, id) => run(() => addPositionToBook(row, id), 'Failed to add position to strategy'), [run]),
    onRemove: useCallback((row, id) => run(() => removePositionFromBook(row, id), 'Failed to remove position from strategy'), [run]),
    onSetPrimary: useCallback((row, id) => run(() => setPositionBook(row, id), 'Failed to set primary strategy'), [run]),
  };
}
