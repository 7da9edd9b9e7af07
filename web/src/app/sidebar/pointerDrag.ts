import type { MouseEvent } from 'react';
import { pageZoom } from '../../widgets/ConfirmPopover';

/**
 * Follows the pointer from a press until its release: `onMove` gets the distance moved so far
 * in page pixels (the pointer's window pixels divided by the page zoom), `onEnd` runs once.
 */
export function followPointer(e: MouseEvent, onMove: (dx: number, dy: number) => void, onEnd?: () => void): void {
  e.preventDefault();
  const zoom = pageZoom();
  const startX = e.clientX;
  const startY = e.clientY;
  const move = (ev: globalThis.MouseEvent) => onMove((ev.clientX - startX) / zoom, (ev.clientY - startY) / zoom);
  const up = () => {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
    onEnd?.();
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
}
