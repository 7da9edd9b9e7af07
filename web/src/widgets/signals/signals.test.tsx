import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PositionRow } from '../../api/positionTypes';
import type { ExitSignal } from '../../lib/exitSignal';
import { ExitBadge } from './ExitBadge';
import { SignalOverrideMenu } from './SignalOverrideMenu';
import { readSignalOverrides, SIGNAL_OVERRIDES_KEY, useSignalOverrides } from './useSignalOverrides';

const sig = (label: ExitSignal['label'], extra: Partial<ExitSignal> = {}): ExitSignal => ({ label, color: '#8b5cf6', overridden: false, ...extra });
const row: PositionRow = { id: 7, symbol: 'PLTR  261220P00025000', underlying_symbol: 'PLTR', instrument_type: 'Equity Option', direction: 'Short' };

describe('ExitBadge', () => {
  it.each([
    { name: 'a closed row', position: { ...row, closed_at: '2026-01-02' }, signal: sig('ROLL'), text: 'CLOSED', title: null },
    { name: 'no signal', position: row, signal: null, text: '—', title: null },
    { name: 'a floor breach', position: row, signal: sig('CLOSE', { reason: 'floor_breach' }), text: 'CLOSE ⚠', title: 'Floor breach — premium remaining below threshold' },
    { name: 'an overridden floor breach', position: row, signal: sig('CLOSE', { reason: 'floor_breach', overridden: true }), text: 'CLOSE', title: 'Override active — right-click to change' },
    { name: 'a plain signal', position: row, signal: sig('HOLD'), text: 'HOLD', title: null },
  ])('$name', ({ position, signal, text, title }) => {
    const { container } = render(<ExitBadge position={position} signal={signal} onOpen={() => {}} />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.textContent).toBe(text);
    expect(el.getAttribute('title')).toBe(title);
  });

  it('tints the badge in its colour, dashed when overridden', () => {
    const { container, rerender } = render(<ExitBadge position={row} signal={sig('ROLL')} />);
    const badge = () => container.firstElementChild as HTMLElement;
    // "55" and "22" of alpha on the signal colour #8b5cf6.
    expect(badge().style.border).toBe('1px solid rgba(139, 92, 246, 0.333)');
    expect(badge().style.background).toBe('rgba(139, 92, 246, 0.133)');
    rerender(<ExitBadge position={row} signal={sig('ROLL', { overridden: true })} />);
    expect(badge().style.border).toBe('1px dashed rgba(139, 92, 246, 0.333)');
  });

  it.each([
    { name: 'ROLL opens the roll candidates', position: row, signal: sig('ROLL'), kind: 'roll' },
    { name: 'CLOSE opens the close suggestion', position: row, signal: sig('CLOSE', { reason: 'target' }), kind: 'close' },
    { name: 'ACCEPT ASSIGNMENT opens also without an id', position: { ...row, id: null }, signal: sig('ACCEPT ASSIGNMENT'), kind: 'assignment' },
    { name: 'ROLL of a row without an id opens nothing', position: { ...row, id: null }, signal: sig('ROLL'), kind: null },
    { name: 'HOLD opens nothing', position: row, signal: sig('HOLD'), kind: null },
  ])('$name', ({ position, signal, kind }) => {
    const onOpen = vi.fn();
    const onRowClick = vi.fn();
    render(
      <div onClick={onRowClick}>
        <ExitBadge position={position} signal={signal} onOpen={onOpen} />
      </div>,
    );
    const button = screen.queryByRole('button');
    if (kind === null) {
      expect(button).toBeNull();
      return;
    }
    fireEvent.click(button!);
    expect(onOpen).toHaveBeenCalledWith(kind, position, { x: 0, y: 0, yBottom: 0 });
    expect(onRowClick).not.toHaveBeenCalled();
  });
});

describe('signal overrides', () => {
  it.each([
    { name: 'nothing stored', stored: null, out: {} },
    { name: 'unreadable', stored: '{nope', out: {} },
    { name: 'not an object', stored: '["CLOSE"]', out: {} },
    { name: 'an entry that is no label is left out', stored: '{"id:1":"CLOSE","id:2":"SELL","id:3":7}', out: { 'id:1': 'CLOSE' } },
  ])('read: $name', ({ stored, out }) => {
    if (stored !== null) localStorage.setItem(SIGNAL_OVERRIDES_KEY, stored);
    expect(readSignalOverrides()).toEqual(out);
  });

  it('are written whole on every change and never pruned', () => {
    localStorage.setItem(SIGNAL_OVERRIDES_KEY, JSON.stringify({ 'id:99': 'HOLD' }));
    const { result } = renderHook(() => useSignalOverrides());
    act(() => result.current.setOverride('id:1', 'CLOSE'));
    act(() => result.current.setOverride('sym:A::B', 'ROLL'));
    act(() => result.current.clearOverride('id:1'));
    expect(result.current.overrides).toEqual({ 'id:99': 'HOLD', 'sym:A::B': 'ROLL' });
    expect(JSON.parse(localStorage.getItem(SIGNAL_OVERRIDES_KEY)!)).toEqual({ 'id:99': 'HOLD', 'sym:A::B': 'ROLL' });
  });
});

describe('SignalOverrideMenu', () => {
  function open(currentOverride: ExitSignal['label'] | null) {
    const calls = { onSet: vi.fn(), onClear: vi.fn(), onClose: vi.fn() };
    render(<SignalOverrideMenu x={100} y={100} currentOverride={currentOverride} {...calls} />);
    return calls;
  }
  const items = () => screen.getAllByRole('menuitem').map((el) => el.textContent);

  it('lists the labels in menu order, Auto only while an override exists', () => {
    open(null);
    expect(screen.getByRole('menu').textContent).toMatch(/^OVERRIDE EXIT SIGNAL/);
    expect(items()).toEqual(['HOLD', 'ROLL', 'CLOSE', 'ACCEPT ASSIGNMENT', 'LET EXPIRE']);
  });

  it('marks the current override and offers Auto', () => {
    const calls = open('ROLL');
    expect(items()).toEqual(['HOLD', 'ROLL✓', 'CLOSE', 'ACCEPT ASSIGNMENT', 'LET EXPIRE', 'Auto (computed)']);
    expect(screen.getByRole('menuitem', { name: /ROLL/ }).style.fontWeight).toBe('700');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Auto (computed)' }));
    expect(calls.onClear).toHaveBeenCalledOnce();
    expect(calls.onClose).toHaveBeenCalledOnce();
    expect(calls.onSet).not.toHaveBeenCalled();
  });

  it('choosing a label sets it and closes; Escape or a press outside only closes', () => {
    const calls = open(null);
    fireEvent.click(screen.getByRole('menuitem', { name: 'LET EXPIRE' }));
    expect(calls.onSet).toHaveBeenCalledWith('LET EXPIRE');
    expect(calls.onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(document.body);
    expect(calls.onClose).toHaveBeenCalledTimes(3);
    expect(calls.onClear).not.toHaveBeenCalled();
  });
});
