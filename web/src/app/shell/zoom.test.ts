import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeHost } from '../../test/fakeHost';
import { useZoom } from './useZoom';
import { clampZoom, parseZoom, stepZoom, wheelZoom, zoomActionOfKey, ZOOM_STORAGE_KEY } from './zoom';

describe('zoom rules', () => {
  it.each([
    ['in from 1', 1, 'in', 1.1],
    ['in stays at the top', 1.5, 'in', 1.5],
    ['in rounds to one decimal', 1.23, 'in', 1.3],
    ['in from just under the top', 1.46, 'in', 1.5],
    ['out from 1', 1, 'out', 0.9],
    ['out stays at the bottom', 0.5, 'out', 0.5],
    ['out avoids float dust', 0.7, 'out', 0.6],
    ['reset', 1.4, 'reset', 1],
  ] as const)('%s', (_name, current, action, expected) => {
    expect(stepZoom(current, action)).toBe(expected);
  });

  it.each([
    ['wheel up zooms in, unrounded', 1, -100, 1.25],
    ['wheel down zooms out', 1, 40, 0.9],
    ['clamped above', 1.4, -400, 1.5],
    ['clamped below', 0.6, 400, 0.5],
  ])('%s', (_name, current, deltaY, expected) => {
    expect(wheelZoom(current, deltaY)).toBeCloseTo(expected, 10);
  });

  it.each([
    [null, 1],
    ['', 1],
    ['abc', 1],
    ['1.3', 1.3],
    [' 0.8 ', 0.8],
  ])('stored %j reads as %s', (text, zoom) => {
    expect(parseZoom(text)).toBe(zoom);
  });

  it('clamps to [0.5, 1.5]', () => {
    expect([clampZoom(0.1), clampZoom(1.2), clampZoom(9)]).toEqual([0.5, 1.2, 1.5]);
  });

  it.each([
    ['Cmd =', { key: '=', metaKey: true, ctrlKey: false }, false, 'in'],
    ['Cmd +', { key: '+', metaKey: true, ctrlKey: false }, false, 'in'],
    ['Cmd -', { key: '-', metaKey: true, ctrlKey: false }, false, 'out'],
    ['Cmd 0', { key: '0', metaKey: true, ctrlKey: false }, false, 'reset'],
    ['Ctrl = where Ctrl counts', { key: '=', metaKey: false, ctrlKey: true }, true, 'in'],
    ['Ctrl = on macOS', { key: '=', metaKey: false, ctrlKey: true }, false, null],
    ['a plain =', { key: '=', metaKey: false, ctrlKey: false }, true, null],
    ['Cmd with another key', { key: 'k', metaKey: true, ctrlKey: false }, true, null],
    ['Cmd Alt =', { key: '=', metaKey: true, ctrlKey: false, altKey: true }, true, null],
  ] as const)('%s', (_name, event, ctrlCounts, action) => {
    expect(zoomActionOfKey(event, ctrlCounts)).toBe(action);
  });
});

describe('useZoom', () => {
  const zoom = () => document.documentElement.style.zoom;
  const press = (key: string, init: KeyboardEventInit = { ctrlKey: true }) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, ...init });
    act(() => {
      window.dispatchEvent(e);
    });
    return e;
  };

  it('applies the stored zoom at start, clamped', () => {
    localStorage.setItem(ZOOM_STORAGE_KEY, '3');
    renderHook(() => useZoom());
    expect(zoom()).toBe('1.5');
    expect(localStorage.getItem(ZOOM_STORAGE_KEY)).toBe('1.5');
  });

  it('starts at 1 from a stored value that is not a number', () => {
    localStorage.setItem(ZOOM_STORAGE_KEY, 'abc');
    renderHook(() => useZoom());
    expect(zoom()).toBe('1');
  });

  it('steps with the keys, stores every change and suppresses the keys’ own action', () => {
    renderHook(() => useZoom());
    const e = press('=');
    expect(e.defaultPrevented).toBe(true);
    expect([zoom(), localStorage.getItem(ZOOM_STORAGE_KEY)]).toEqual(['1.1', '1.1']);
    press('-');
    press('-');
    expect(zoom()).toBe('0.9');
    press('0');
    expect(zoom()).toBe('1');
    expect(press('a').defaultPrevented).toBe(false);
  });

  it('zooms with Ctrl and the wheel only', () => {
    renderHook(() => useZoom());
    const plain = new WheelEvent('wheel', { deltaY: -100, cancelable: true });
    act(() => {
      window.dispatchEvent(plain);
    });
    expect([zoom(), plain.defaultPrevented]).toEqual(['1', false]);
    const withCtrl = new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, cancelable: true });
    act(() => {
      window.dispatchEvent(withCtrl);
    });
    expect([zoom(), withCtrl.defaultPrevented]).toEqual(['1.25', true]);
  });

  it('follows the Zoom In and Zoom Out menu items', () => {
    const { deliver } = installFakeHost('popout-radar');
    renderHook(() => useZoom());
    act(() => deliver('menu-zoom-in', null));
    act(() => deliver('menu-zoom-in', null));
    expect(zoom()).toBe('1.2');
    act(() => deliver('menu-zoom-out', null));
    expect(zoom()).toBe('1.1');
  });

  it('leaves the keys alone once unmounted', () => {
    const { unmount } = renderHook(() => useZoom());
    unmount();
    press('=');
    expect(zoom()).toBe('1');
  });
});
