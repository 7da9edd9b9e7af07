import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { broadcastSidebarSync, useSidebarSyncListener, useSidebarSyncResponder } from '../windowSync';
import { useAccounts } from './AccountContext';

export interface BookContextValue {
  bookId: number | null;
  setBookId: (id: number | null) => void;
  /** Bumped after a book was created, renamed, recoloured or deleted: book lists reload on it. */
  booksVersion: number;
  bumpBooksVersion: () => void;
}

export const BookContext = createContext<BookContextValue | null>(null);

/** The book is remembered per account; "default" while no account is selected. */
export function bookStorageKey(account: string | null): string {
  return `book_id:${account ?? 'default'}`;
}

function toBookId(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isInteger(n) ? n : null;
}

function readStoredBook(account: string | null): number | null {
  try {
    return toBookId(localStorage.getItem(bookStorageKey(account)));
  } catch {
    return null;
  }
}

function storeBook(account: string | null, id: number | null): void {
  try {
    if (id === null) localStorage.removeItem(bookStorageKey(account));
    else localStorage.setItem(bookStorageKey(account), String(id));
  } catch {
    // The choice still holds for this page life.
  }
}

export function BookProvider({ children }: { children: ReactNode }) {
  const { current: account } = useAccounts();
  const [state, setState] = useState(() => ({ account, bookId: readStoredBook(account) }));
  // Another account: its stored book, adopted during this render so no view sees the old one.
  let bookId = state.bookId;
  if (state.account !== account) {
    bookId = readStoredBook(account);
    setState({ account, bookId });
  }
  const accountRef = useRef(account);
  accountRef.current = account;
  const [booksVersion, setBooksVersion] = useState(0);

  const adopt = useCallback((id: number | null) => {
    const acc = accountRef.current;
    storeBook(acc, id);
    setState({ account: acc, bookId: id });
  }, []);

  const setBookId = useCallback(
    (id: number | null) => {
      adopt(id);
      broadcastSidebarSync('book', id);
    },
    [adopt],
  );

  useSidebarSyncListener('book', (value) => adopt(toBookId(value)));
  useSidebarSyncResponder('book', bookId);

  const bumpBooksVersion = useCallback(() => setBooksVersion((v) => v + 1), []);
  const value = useMemo(
    () => ({ bookId, setBookId, booksVersion, bumpBooksVersion }),
    [bookId, setBookId, booksVersion, bumpBooksVersion],
  );
  return <BookContext.Provider value={value}>{children}</BookContext.Provider>;
}

export function useBook(): BookContextValue {
  const ctx = useContext(BookContext);
  if (!ctx) throw new Error('useBook must be used inside BookProvider');
  return ctx;
}
