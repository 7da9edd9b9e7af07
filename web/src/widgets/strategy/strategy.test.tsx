import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { usePositionMembership } from '../../api/membership';
import type { BookRecord, PositionRow } from '../../api/positionTypes';
import { BookContext } from '../../app/selections/BookContext';
import { installFakeFetch, jsonResponse } from '../../test/fakeFetch';
import { PositionStrategyPicker } from './PositionStrategyPicker';

const BOOKS: BookRecord[] = [
  { id: 1, name: 'Wheel', color: '#22c55e' },
  { id: 2, name: 'Earnings', color: '#f59e0b' },
  { id: 3, name: 'Hedges', color: '#06b6d4' },
];

function picker(position: Partial<PositionRow>) {
  const calls = { onAdd: vi.fn(), onRemove: vi.fn(), onSetPrimary: vi.fn(), onUnassign: vi.fn() };
  const onRow = vi.fn();
  render(
    <div onClick={onRow}>
      <PositionStrategyPicker position={{ id: 4, ...position }} strategies={BOOKS} {...calls} />
    </div>,
  );
  return { ...calls, onRow };
}

const openMenu = () => fireEvent.click(screen.getByRole('button', { name: /▾/ }));

describe('PositionStrategyPicker', () => {
  it('shows the primary book, the count of other books and all their names as its tooltip', () => {
    picker({ strategy: 'Wheel', strategy_id: 1, strategy_color: '#22c55e', book_ids: [1, 3] });
    const button = screen.getByRole('button', { name: /Wheel/ });
    expect(button.textContent).toBe('Wheel+1▾');
    expect(button.title).toBe('Wheel, Hedges');
  });

  it('an unassigned row shows dim, without a count', () => {
    picker({ strategy: null, book_ids: [] });
    const button = screen.getByRole('button', { name: /Unassigned/ });
    expect(button.textContent).toBe('Unassigned▾');
    expect(button.style.color).toBe('var(--text-dim)');
  });

  it('a click on a member removes, on a non-member adds, on a member dot makes it primary; the menu stays open', () => {
    const calls = picker({ strategy: 'Wheel', strategy_id: 1, book_ids: [1, 3] });
    openMenu();
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Unassigned', 'Wheel✓', 'Earnings', 'Hedges✓']);
    fireEvent.click(screen.getByRole('menuitem', { name: /Earnings/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: /Hedges/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Set Hedges as primary' }));
    expect(screen.getByRole('button', { name: 'Wheel (primary)' })).toBeTruthy();
    expect([calls.onAdd.mock.calls, calls.onRemove.mock.calls, calls.onSetPrimary.mock.calls]).toEqual([[[2]], [[3]], [[3]]]);
    expect(screen.getByRole('menu')).toBeTruthy();
    expect(calls.onRow).not.toHaveBeenCalled();
  });

  it('Unassigned unassigns and closes; a press outside or a scroll closes', () => {
    const calls = picker({ strategy: 'Mixed', book_ids: [1, 2] });
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Unassigned' }));
    expect(calls.onUnassign).toHaveBeenCalledOnce();
    expect(screen.queryByRole('menu')).toBeNull();
    openMenu();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    openMenu();
    fireEvent.scroll(window);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

function withBooks(bump: () => void) {
  return ({ children }: { children: ReactNode }) => (
    <BookContext.Provider value={{ bookId: null, setBookId: () => {}, booksVersion: 0, bumpBooksVersion: bump }}>{children}</BookContext.Provider>
  );
}

describe('usePositionMembership', () => {
  const stored = { id: 12, account_number: '5WT41822', symbol: 'JPM   270103P00190000' };
  const synthetic = { id: null, account_number: 'USR-001', symbol: 'F     260115P00012000' };

  it.each([
    { name: 'add by id', call: 'onAdd', row: stored, book: 2, req: ['POST', '/api/positions/12/add-to-book', { book_id: 2 }] },
    { name: 'add by symbol', call: 'onAdd', row: synthetic, book: 2, req: ['POST', '/api/positions/add-to-book/by-symbol', { account: 'USR-001', symbol: synthetic.symbol, book_id: 2 }] },
    { name: 'remove by id', call: 'onRemove', row: stored, book: 3, req: ['DELETE', '/api/positions/12/from-book/3', undefined] },
    { name: 'remove by symbol', call: 'onRemove', row: synthetic, book: 3, req: ['DELETE', '/api/positions/from-book/3/by-symbol', { account: 'USR-001', symbol: synthetic.symbol }] },
    { name: 'primary by id', call: 'onSetPrimary', row: stored, book: 1, req: ['POST', '/api/positions/12/strategy', { strategy_id: 1 }] },
    { name: 'unassign by symbol', call: 'onUnassign', row: synthetic, book: null, req: ['POST', '/api/positions/strategy/by-symbol', { account: 'USR-001', symbol: synthetic.symbol, strategy_id: null }] },
  ] as const)('$name', async ({ call, row, book, req }) => {
    const { requests } = installFakeFetch(() => jsonResponse({ ok: true }));
    const refresh = vi.fn();
    const bump = vi.fn();
    const { result } = renderHook(() => usePositionMembership(refresh), { wrapper: withBooks(bump) });
    await act(async () => {
      if (call === 'onUnassign') await result.current.onUnassign(row);
      else await result.current[call](row, book!);
    });
    expect(requests.map((r) => [r.method, new URL(r.url, 'http://x').pathname, r.body])).toEqual([req]);
    expect([refresh.mock.calls.length, bump.mock.calls.length]).toEqual([1, 1]);
  });

  it('a row naming no position sends nothing; a failure is logged and nothing reloads', async () => {
    const { requests } = installFakeFetch(() => jsonResponse({ detail: 'Position 12 not found' }, 404));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const refresh = vi.fn();
    const bump = vi.fn();
    const { result } = renderHook(() => usePositionMembership(refresh), { wrapper: withBooks(bump) });
    await act(() => result.current.onAdd({ id: null, account_number: 'A', symbol: null }, 1));
    expect(requests).toHaveLength(0);
    await act(() => result.current.onRemove(stored, 1));
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(error.mock.calls[0]?.[0]).toBe('Failed to remove position from strategy');
    expect([refresh.mock.calls.length, bump.mock.calls.length]).toEqual([0, 0]);
  });
});
