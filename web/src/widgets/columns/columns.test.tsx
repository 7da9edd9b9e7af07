import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { autoSizeWidth, initialOrder, loadColumnChoices, moveKey, nextSort, resizedWidth, type ColumnDef } from './columnState';
import { COL_KEY_ATTR, COL_RESIZE_ATTR, useColumns } from './useColumns';
import { DRAG_KEY_ATTR, useDragReorder } from './useDragReorder';

const DEFS: ColumnDef[] = [
  { key: 'symbol', label: 'Symbol', width: 200 },
  { key: 'qty', label: 'Qty', width: 50 },
  { key: 'delta', label: 'Delta', width: 80, defaultHidden: true },
  { key: 'exit', label: 'Exit', width: 90 },
];
const keys = (cols: ColumnDef[]) => cols.map((c) => c.key);

describe('stored column choices', () => {
  it.each([
    { name: 'nothing stored: the definition order', stored: null, order: ['symbol', 'qty', 'delta', 'exit'] },
    { name: 'a new column goes to the end', stored: ['exit', 'symbol', 'qty'], order: ['exit', 'symbol', 'qty', 'delta'] },
    { name: 'a column no longer defined is dropped', stored: ['gone', 'qty', 'symbol', 'delta', 'exit'], order: ['qty', 'symbol', 'delta', 'exit'] },
    { name: 'a repeated key counts once', stored: ['qty', 'qty', 'exit', 'symbol', 'delta'], order: ['qty', 'exit', 'symbol', 'delta'] },
  ])('$name', ({ stored, order }) => {
    expect(initialOrder(DEFS, stored)).toEqual(order);
  });

  it.each([
    { name: 'unreadable order and hidden set: the defaults', store: { 'cols:order:t': '{bad', 'cols:hidden:t': '"x"' }, order: ['symbol', 'qty', 'delta', 'exit'], hidden: ['delta'], sortKey: null, sortDir: 'asc' },
    { name: 'a stored hidden set replaces the default one', store: { 'cols:hidden:t': '["qty"]' }, order: ['symbol', 'qty', 'delta', 'exit'], hidden: ['qty'], sortKey: null, sortDir: 'asc' },
    { name: 'a stored sort', store: { 'cols:sortKey:t': 'exit', 'cols:sortDir:t': 'desc' }, order: ['symbol', 'qty', 'delta', 'exit'], hidden: ['delta'], sortKey: 'exit', sortDir: 'desc' },
    { name: 'an unknown direction is ascending', store: { 'cols:sortKey:t': 'qty', 'cols:sortDir:t': 'down' }, order: ['symbol', 'qty', 'delta', 'exit'], hidden: ['delta'], sortKey: 'qty', sortDir: 'asc' },
  ])('$name', ({ store, order, hidden, sortKey, sortDir }) => {
    for (const [k, v] of Object.entries(store)) localStorage.setItem(k, v);
    const c = loadColumnChoices(DEFS, 't');
    expect({ order: c.order, hidden: [...c.hidden], sortKey: c.sortKey, sortDir: c.sortDir }).toEqual({ order, hidden, sortKey, sortDir });
  });

  it('a table without an id reads and stores nothing', () => {
    localStorage.setItem('cols:order:undefined', '["exit"]');
    const { result } = renderHook(() => useColumns(DEFS));
    act(() => result.current.toggleCol('qty'));
    act(() => result.current.onSort('qty'));
    expect(keys(result.current.allCols)).toEqual(['symbol', 'qty', 'delta', 'exit']);
    expect(Object.keys(localStorage)).toEqual(['cols:order:undefined']);
  });
});

describe('column rules', () => {
  it.each([
    { name: 'to the right lands after the target', list: ['a', 'b', 'c', 'd'], key: 'a', target: 'c', out: ['b', 'c', 'a', 'd'] },
    { name: 'to the left lands before it', list: ['a', 'b', 'c', 'd'], key: 'd', target: 'b', out: ['a', 'd', 'b', 'c'] },
    // 'h' is hidden: moving 'a' onto the visible 'c' leaves it between b and c.
    { name: 'others keep their relative places', list: ['a', 'b', 'h', 'c'], key: 'a', target: 'c', out: ['b', 'h', 'c', 'a'] },
    { name: 'an unknown target changes nothing', list: ['a', 'b'], key: 'a', target: 'x', out: ['a', 'b'] },
  ])('moveKey: $name', ({ list, key, target, out }) => {
    expect(moveKey(list, key, target)).toEqual(out);
  });

  it('sorting flips on the same column and starts ascending on another', () => {
    expect(nextSort({ sortKey: null, sortDir: 'asc' }, 'qty')).toEqual({ sortKey: 'qty', sortDir: 'asc' });
    expect(nextSort({ sortKey: 'qty', sortDir: 'asc' }, 'qty')).toEqual({ sortKey: 'qty', sortDir: 'desc' });
    expect(nextSort({ sortKey: 'qty', sortDir: 'desc' }, 'qty')).toEqual({ sortKey: 'qty', sortDir: 'asc' });
    expect(nextSort({ sortKey: 'qty', sortDir: 'desc' }, 'exit')).toEqual({ sortKey: 'exit', sortDir: 'asc' });
  });

  it('widths never go under 40 px', () => {
    expect(resizedWidth(90, -200)).toBe(40);
    expect(resizedWidth(90, 12.4)).toBe(102);
    expect(autoSizeWidth([12, 30.2])).toBe(40);
    expect(autoSizeWidth([61.3, 80.5, 20])).toBe(83);
  });
});

function Table({ tableId = 'pos' }: { tableId?: string }) {
  const c = useColumns(DEFS, tableId);
  return (
    <table>
      <thead>
        <tr>
          {c.visibleCols.map((col) => (
            <th
              key={col.key}
              {...{ [COL_KEY_ATTR]: col.key }}
              style={{ width: c.widths[col.key] }}
              onMouseDown={(e) => c.onColMouseDown(e, col.key)}
              onClick={() => c.onColClick(col.key)}
            >
              {col.label}
              {c.sortKey === col.key ? (c.sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
              <span {...{ [COL_RESIZE_ATTR]: '' }} data-testid={`resize-${col.key}`} onMouseDown={(e) => c.startResize(e, col.key)} />
            </th>
          ))}
        </tr>
      </thead>
    </table>
  );
}

// jsdom has no layout: the element under the pointer is told per test.
function pointAt(fn: () => Element | null) {
  const spy = vi.fn(fn);
  Object.defineProperty(document, 'elementFromPoint', { configurable: true, value: spy });
  return spy;
}
afterEach(() => {
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  delete (document as { elementsFromPoint?: unknown }).elementsFromPoint;
});

const headers = () => screen.getAllByRole('columnheader').map((th) => th.getAttribute(COL_KEY_ATTR));
const th = (key: string) => screen.getAllByRole('columnheader').find((h) => h.getAttribute(COL_KEY_ATTR) === key)!;

describe('useColumns in a table', () => {
  it('a header dragged onto another moves at once and stays moved; the click ending the drag does not sort', () => {
    render(<Table />);
    pointAt(() => th('exit'));
    fireEvent.mouseDown(th('symbol'), { button: 0, clientX: 10, clientY: 5 });
    fireEvent.mouseMove(document, { clientX: 13, clientY: 5 });
    expect(headers()).toEqual(['symbol', 'qty', 'exit']);
    fireEvent.mouseMove(document, { clientX: 300, clientY: 5 });
    expect(headers()).toEqual(['qty', 'exit', 'symbol']);
    fireEvent.mouseUp(document, { clientX: 300, clientY: 5 });
    fireEvent.click(th('symbol'));
    expect(localStorage.getItem('cols:sortKey:pos')).toBeNull();
    // The hidden column keeps its place relative to the others.
    expect(JSON.parse(localStorage.getItem('cols:order:pos')!)).toEqual(['qty', 'delta', 'exit', 'symbol']);
  });

  it('a plain click sorts, a second flips, and the choice is stored', async () => {
    render(<Table />);
    fireEvent.mouseDown(th('qty'), { button: 0, clientX: 10 });
    fireEvent.mouseUp(document, { clientX: 11 });
    fireEvent.click(th('qty'));
    expect(th('qty').textContent).toContain('↑');
    fireEvent.click(th('qty'));
    expect(th('qty').textContent).toContain('↓');
    expect([localStorage.getItem('cols:sortKey:pos'), localStorage.getItem('cols:sortDir:pos')]).toEqual(['qty', 'desc']);
  });

  it('a right press or a press on the resize handle never drags', () => {
    render(<Table />);
    const spy = pointAt(() => th('exit'));
    fireEvent.mouseDown(th('symbol'), { button: 2, clientX: 10 });
    fireEvent.mouseMove(document, { clientX: 300 });
    fireEvent.mouseUp(document);
    fireEvent.mouseDown(screen.getByTestId('resize-symbol'), { button: 0, clientX: 10 });
    fireEvent.mouseMove(document, { clientX: 300 });
    fireEvent.mouseUp(document);
    expect(headers()).toEqual(['symbol', 'qty', 'exit']);
    expect(spy).not.toHaveBeenCalled();
  });

  it('a resize follows the pointer, stops at 40 px and is not remembered', () => {
    const { unmount } = render(<Table />);
    fireEvent.mouseDown(screen.getByTestId('resize-qty'), { button: 0, clientX: 100 });
    fireEvent.mouseMove(document, { clientX: 130 });
    expect(th('qty').style.width).toBe('80px');
    fireEvent.mouseMove(document, { clientX: 0 });
    expect(th('qty').style.width).toBe('40px');
    fireEvent.mouseUp(document);
    fireEvent.mouseMove(document, { clientX: 500 });
    expect(th('qty').style.width).toBe('40px');
    unmount();
    render(<Table />);
    expect(th('qty').style.width).toBe('50px');
  });

  it('toggling a column hides it and stores the hidden set', () => {
    const { result } = renderHook(() => useColumns(DEFS, 'pos'));
    act(() => result.current.toggleCol('delta'));
    act(() => result.current.toggleCol('qty'));
    expect(keys(result.current.visibleCols)).toEqual(['symbol', 'delta', 'exit']);
    expect(JSON.parse(localStorage.getItem('cols:hidden:pos')!)).toEqual(['qty']);
  });
});

function Cards({ initial }: { initial: string[] }) {
  const [order, setOrder] = useOrder(initial);
  const drag = useDragReorder(setOrder);
  return (
    <div>
      {order.map((k) => (
        <div
          key={k}
          {...{ [DRAG_KEY_ATTR]: k }}
          data-testid={`card-${k}`}
          onPointerDown={(e) => drag.onPointerDown(e, k)}
          onPointerMove={drag.onPointerMove}
          onPointerUp={drag.onPointerUp}
        >
          {k}
        </div>
      ))}
    </div>
  );
}

function useOrder(initial: string[]) {
  return useState(initial);
}

describe('useDragReorder', () => {
  const order = () => screen.getAllByTestId(/^card-/).map((el) => el.textContent);
  function under(...els: Array<Element | null>) {
    Object.defineProperty(document, 'elementsFromPoint', { configurable: true, value: () => els.filter(Boolean) });
  }

  it.each([
    { name: 'a drop on another card takes its place', over: 'c', moveTo: 40, out: ['b', 'c', 'a'] },
    { name: 'a drop outside every card changes nothing', over: null, moveTo: 40, out: ['a', 'b', 'c'] },
    { name: 'a press that moves under 4 px is no drag', over: 'c', moveTo: 3, out: ['a', 'b', 'c'] },
  ])('$name', ({ over, moveTo, out }) => {
    render(<Cards initial={['a', 'b', 'c']} />);
    under(over ? screen.getByTestId(`card-${over}`) : document.body);
    const a = screen.getByTestId('card-a');
    fireEvent.pointerDown(a, { clientX: 0, clientY: 0, pointerId: 1 });
    fireEvent.pointerMove(a, { clientX: moveTo, clientY: 0, pointerId: 1 });
    fireEvent.pointerUp(a, { pointerId: 1 });
    expect(order()).toEqual(out);
  });
});
