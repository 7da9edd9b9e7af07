import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';

/** A press becomes a drag once the pointer has moved this far vertically. */
export const DRAG_THRESHOLD_PX = 5;

export interface DragRowProps {
  onMouseDown: (e: MouseEvent<HTMLElement>) => void;
  onMouseEnter: () => void;
}

export interface DragReorder<K> {
  /** The key of the row being dragged, or null. */
  dragging: K | null;
  rowProps: (key: K) => DragRowProps;
  /** True once for the click that ends a drag: that click must not select or navigate. */
  takeClickAfterDrag: () => boolean;
}

/**
 * Reordering a list by dragging its rows: a press on a row (not on one of its buttons or
 * fields) that moves more than 5 px vertically starts a drag; while the pointer is over
 * another row, `onMove`(dragged, over) asks for the dragged row to take that row's place.
 */
export function useDragReorder<K>(onMove: (dragged: K, over: K) => void): DragReorder<K> {
  const [dragging, setDragging] = useState<K | null>(null);
  const draggingRef = useRef<K | null>(null);
  const suppressClick = useRef(false);
  const onMoveRef = useRef(onMove);
  useEffect(() => {
    onMoveRef.current = onMove;
  });
  const stopRef = useRef<(() => void) | null>(null);

  useEffect(() => () => stopRef.current?.(), []);

  const begin = useCallback((key: K, startY: number) => {
    stopRef.current?.();
    const onMoveDoc = (e: globalThis.MouseEvent) => {
      if (draggingRef.current === null && Math.abs(e.clientY - startY) > DRAG_THRESHOLD_PX) {
        draggingRef.current = key;
        setDragging(key);
      }
      if (draggingRef.current !== null) e.preventDefault();
    };
    const onUp = () => {
      stop();
      if (draggingRef.current === null) return;
      draggingRef.current = null;
      setDragging(null);
      // The click that follows this release belongs to the drag.
      suppressClick.current = true;
      setTimeout(() => {
        suppressClick.current = false;
      }, 0);
    };
    const stop = () => {
      document.removeEventListener('mousemove', onMoveDoc);
      document.removeEventListener('mouseup', onUp);
      stopRef.current = null;
    };
    document.addEventListener('mousemove', onMoveDoc);
    document.addEventListener('mouseup', onUp);
    stopRef.current = stop;
  }, []);

  const rowProps = useCallback(
    (key: K): DragRowProps => ({
      onMouseDown: (e) => {
        if (e.button !== 0) return;
        if (e.target instanceof Element && e.target.closest('button, input')) return;
        begin(key, e.clientY);
      },
      onMouseEnter: () => {
        const dragged = draggingRef.current;
        if (dragged !== null && dragged !== key) onMoveRef.current(dragged, key);
      },
    }),
    [begin],
  );

  const takeClickAfterDrag = useCallback(() => {
    if (!suppressClick.current) return false;
    suppressClick.current = false;
    return true;
  }, []);

  return { dragging, rowProps, takeClickAfterDrag };
}
