// The palette new books take their colour from.

export const BOOK_COLORS = [
  '#6366f1',
  '#22c55e',
  '#f59e0b',
  '#ef4444',
  '#06b6d4',
  '#a855f7',
  '#ec4899',
  '#84cc16',
  '#14b8a6',
  '#f97316',
] as const;

/** The first palette colour no given book uses; with all in use, the next one round the palette. */
export function nextBookColor(books: ReadonlyArray<{ color?: string | null }>): string {
  const used = new Set(books.map((b) => (b.color ?? '').toLowerCase()));
  const free = BOOK_COLORS.find((c) => !used.has(c));
  return free ?? BOOK_COLORS[books.length % BOOK_COLORS.length] ?? BOOK_COLORS[0];
}
