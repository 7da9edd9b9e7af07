import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { moveKey } from './columnState';

/** A press becomes a drag once the pointer is this far from where it went down. */
const DRAG_DISTANCE_PX = 4;

export const DRAG_KEY_ATTR = 'data-drag-key';

interface Press {
  key: string;
  x: number;
  y: number;
  pointerId: number;
  element: Element;
  dragging: boolean;
  target: string | null;
}

/** The topmost element under the point that carries another item's key. */
function dropTargetAt(x: number, y: number, dragged: string): string | null {
  for (const el of document.elementsFromPoint(x, y)) {
    const key = el.closest(`[${DRAG_KEY_ATTR}]`)?.getAttribute(DRAG_KEY_ATTR);
    if (key && key !== dragged) return key;
  }
  return null;
}

/**
 * Drag-to-reorder for cards and sections: items carry `data-drag-key`; a release over another
 * item moves the dragged key to that item's index and hands the new list to `setKeys`.
 */
export function useDragReorder(setKeys: (update: (keys: string[]) => string[]) => void) {
  const press = useRef<Press | null>(null);
  const [dragKey, setDragKey] = useState<string | null>(null);
  const [overKey, setOverKey] = useState<string | null>(null);

  const onPointerDown = useCallback((e: ReactPointerEvent, key: string) => {
    press.current = { key, x: e.clientX, y: e.clientY, pointerId: e.pointerId, element: e.currentTarget, dragging: false, target: null };
  }, []);

  const onPointerMove = useCallback((e: ReactPointerEvent) => {
    const p = press.current;
    if (!p) return;
    if (!p.dragging) {
      if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_DISTANCE_PX) return;
      p.dragging = true;
      try {
        p.element.setPointerCapture(p.pointerId);
      } catch {
        // The pointer went away; the drag goes on without capture.
      }
      setDragKey(p.key);
    }
    e.preventDefault();
    p.target = dropTargetAt(e.clientX, e.clientY, p.key);
    setOverKey(p.target);
  }, []);

  const onPointerUp = useCallback(() => {
    const p = press.current;
    press.current = null;
    setDragKey(null);
    setOverKey(null);
    if (p?.dragging && p.target) {
      const { key, target } = p;
      setKeys((keys) => moveKey(keys, key, target));
    }
  }, [setKeys]);

  return { dragKey, overKey, onPointerDown, onPointerMove, onPointerUp };
}
