// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BOOK_COLORS, nextBookColor } from './bookColors';

describe('nextBookColor', () => {
  it.each([
    { name: 'no books: the first colour', books: [], color: '#6366f1' },
    { name: 'the first free one, not the next in line', books: [{ color: '#6366f1' }, { color: '#f59e0b' }], color: '#22c55e' },
    { name: 'colours compared without case', books: [{ color: '#6366F1' }], color: '#22c55e' },
    {
      name: 'all taken: round the palette by the number of books',
      books: [...BOOK_COLORS, '#000000'].map((color) => ({ color })),
      color: BOOK_COLORS[1],
    },
  ])('$name', ({ books, color }) => {
    expect(nextBookColor(books)).toBe(color);
  });
});
