import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { pageZoom } from '../ConfirmPopover';
import {
  autoSizeWidth,
  loadColumnChoices,
  moveKey,
  nextSort,
  resizedWidth,
  storeHidden,
  storeOrder,
  storeSort,
  type ColumnDef,
  type SortDir,
} from './columnState';

/** A header press becomes a drag once the pointer has moved this far sideways. */
const DRAG_THRESHOLD_PX = 5;

export interface ColumnsState<D extends ColumnDef> {
  allCols: D[];
  visibleCols: D[];
  hidden: ReadonlySet<string>;
  widths: Record<string, number>;
  sortKey: string | null;
  sortDir: SortDir;
  /** The column being dragged, for a highlight. */
  dragOverKey: string | null;
  toggleCol: (key: string) => void;
  onSort: (key: string) => void;
  startResize: (e: ReactMouseEvent, key: string) => void;
  autoSizeCol: (key: string, table: HTMLTableElement | null) => void;
  onColMouseDown: (e: ReactMouseEvent, key: string) => void;
  onColClick: (key: string) => void;
}

/** Header cells carry `data-col-key`; the resize handle carries `data-col-resize`. */
export const COL_KEY_ATTR = 'data-col-key';
export const COL_RESIZE_ATTR = 'data-col-resize';
/** The header's label text, which auto-size measures. */
export const COL_LABEL_ATTR = 'data-col-label';

function initialWidths(defs: readonly ColumnDef[]): Record<string, number> {
  return Object.fromEntries(defs.map((d) => [d.key, d.width]));
}

/** Follows the pointer until the button is released; the handlers get the pointer's client x. */
function trackPointer(onMove: (e: MouseEvent) => void, onUp: (e: MouseEvent) => void): void {
  const up = (e: MouseEvent) => {
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', up);
    onUp(e);
  };
  document.addEventListener('mousemove', onMove);
  document.addEventListener('mouseup', up);
}

/** The width of a cell's content on one line, in the cell's own font, plus its inner spacing. */
function measureCell(cell: HTMLElement, content: Node[] | null, zoom: number): number {
  const style = getComputedStyle(cell);
  const spacing = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;left:-9999px;top:0;display:inline-block;';
  for (const node of content ?? [...cell.childNodes]) probe.appendChild(node.cloneNode(true));
  cell.appendChild(probe);
  const width = probe.getBoundingClientRect().width / zoom;
  probe.remove();
  return width + spacing;
}

/** Body cells of the column at `index` that span one column. */
function bodyCellsAt(table: HTMLTableElement, index: number): HTMLTableCellElement[] {
  const cells: HTMLTableCellElement[] = [];
  for (const body of Array.from(table.tBodies)) {
    for (const row of Array.from(body.rows)) {
      let at = 0;
      for (const cell of Array.from(row.cells)) {
        if (at === index && cell.colSpan === 1) cells.push(cell);
        at += cell.colSpan;
        if (at > index) break;
      }
    }
  }
  return cells;
}

/**
 * A table's columns as the user shaped them: order, hidden set and sort remembered under the
 * table id (nothing is stored without one), widths from the definitions on every visit.
 */
export function useColumns<D extends ColumnDef>(defs: readonly D[], tableId?: string): ColumnsState<D> {
  const [choices, setChoices] = useState(() => loadColumnChoices(defs, tableId));
  const [widths, setWidths] = useState(() => initialWidths(defs));
  const [dragOverKey, setDragOverKey] = useState<string | null>(null);
  const dragEnded = useRef(false);
  const choicesRef = useRef(choices);
  choicesRef.current = choices;
  const widthsRef = useRef(widths);
  widthsRef.current = widths;

  // Columns defined later than the first render get their starting width.
  useEffect(() => {
    setWidths((w) => {
      const missing = defs.filter((d) => w[d.key] === undefined);
      return missing.length ? { ...w, ...initialWidths(missing) } : w;
    });
  }, [defs]);

  const byKey = useMemo(() => new Map(defs.map((d) => [d.key, d])), [defs]);
  const allCols = useMemo(() => {
    const ordered = choices.order.map((k) => byKey.get(k)).filter((d): d is D => d !== undefined);
    const seen = new Set(ordered.map((d) => d.key));
    return [...ordered, ...defs.filter((d) => !seen.has(d.key))];
  }, [choices.order, byKey, defs]);
  const visibleCols = useMemo(() => allCols.filter((d) => !choices.hidden.has(d.key)), [allCols, choices.hidden]);

  const toggleCol = useCallback(
    (key: string) => {
      setChoices((c) => {
        const hidden = new Set(c.hidden);
        if (hidden.has(key)) hidden.delete(key);
        else hidden.add(key);
        storeHidden(tableId, hidden);
        return { ...c, hidden };
      });
    },
    [tableId],
  );

  const onSort = useCallback(
    (key: string) => {
      setChoices((c) => {
        const sort = nextSort(c, key);
        storeSort(tableId, sort.sortKey, sort.sortDir);
        return { ...c, ...sort };
      });
    },
    [tableId],
  );

  const startResize = useCallback((e: ReactMouseEvent, key: string) => {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = widthsRef.current[key] ?? byKey.get(key)?.width ?? 100;
    const zoom = pageZoom();
    trackPointer(
      (m) => setWidths((w) => ({ ...w, [key]: resizedWidth(startWidth, (m.clientX - startX) / zoom) })),
      () => {},
    );
  }, [byKey]);

  const autoSizeCol = useCallback((key: string, table: HTMLTableElement | null) => {
    if (!table) return;
    const header = Array.from(table.tHead?.rows[0]?.cells ?? []).find((c) => c.getAttribute(COL_KEY_ATTR) === key);
    if (!header) return;
    const zoom = pageZoom();
    const label = header.querySelector(`[${COL_LABEL_ATTR}]`);
    const headerWidth = measureCell(header, [document.createTextNode(label?.textContent ?? header.textContent ?? '')], zoom);
    const index = Array.from(header.parentElement?.children ?? []).indexOf(header);
    const body = bodyCellsAt(table, index).map((cell) => measureCell(cell, null, zoom));
    setWidths((w) => ({ ...w, [key]: autoSizeWidth([headerWidth, ...body]) }));
  }, []);

  const onColMouseDown = useCallback(
    (e: ReactMouseEvent, key: string) => {
      if (e.button !== 0) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest(`[${COL_RESIZE_ATTR}], button`)) return;
      const startX = e.clientX;
      let dragging = false;
      trackPointer(
        (m) => {
          if (!dragging) {
            if (Math.abs(m.clientX - startX) < DRAG_THRESHOLD_PX) return;
            dragging = true;
            setDragOverKey(key);
          }
          const over = document.elementFromPoint(m.clientX, m.clientY)?.closest(`[${COL_KEY_ATTR}]`);
          const overKey = over?.getAttribute(COL_KEY_ATTR);
          if (!overKey || overKey === key) return;
          const order = moveKey(choicesRef.current.order, key, overKey);
          storeOrder(tableId, order);
          choicesRef.current = { ...choicesRef.current, order };
          setChoices((c) => ({ ...c, order }));
        },
        () => {
          if (!dragging) return;
          setDragOverKey(null);
          // The click that follows this release must not sort; the flag goes right after it.
          dragEnded.current = true;
          setTimeout(() => {
            dragEnded.current = false;
          }, 0);
        },
      );
    },
    [tableId],
  );

  const onColClick = useCallback(
    (key: string) => {
      if (dragEnded.current) return;
      onSort(key);
    },
    [onSort],
  );

  return {
    allCols,
    visibleCols,
    hidden: choices.hidden,
    widths,
    sortKey: choices.sortKey,
    sortDir: choices.sortDir,
    dragOverKey,
    toggleCol,
    onSort,
    startResize,
    autoSizeCol,
    onColMouseDown,
    onColClick,
  };
}
