// A report's table as one element of the Markdown map: it holds its own sort, and its body
// element draws the rows in that order, so React stays the owner of every row. The header and
// body cells read the table's state through a context; they are parts of this one element.

import { Children, createContext, isValidElement, useCallback, useContext, useMemo, useState, type CSSProperties, type ReactNode } from 'react';
import type { Element, ElementContent, Root } from 'hast';
import { TABLE_CELL_STYLE, TABLE_HEAD_CELL_STYLE } from '../../widgets/markdown/MarkdownView';
import {
  nextTableSort,
  REPORT_CELL_STYLES,
  reportCellClass,
  sortedRowOrder,
  sortText,
  type TableSort,
} from './reportRules';

/** The plain text of a node of the rendered tree. */
export function nodeText(node: Root | ElementContent | undefined): string {
  if (!node) return '';
  if (node.type === 'text') return node.value;
  if (node.type === 'element' || node.type === 'root') return node.children.map((c) => nodeText(c as ElementContent)).join('');
  return '';
}

const elements = (node: Element | undefined, tag: string): Element[] =>
  (node?.children ?? []).filter((c): c is Element => c.type === 'element' && c.tagName === tag);

const rowsOf = (table: Element | undefined, section: 'thead' | 'tbody'): Element[] => elements(table, section).flatMap((s) => elements(s, 'tr'));

const cellsOf = (row: Element): Element[] => row.children.filter((c): c is Element => c.type === 'element' && (c.tagName === 'td' || c.tagName === 'th'));

const offsetOf = (node: Element | undefined) => node?.position?.start.offset;

interface TableState {
  sort: TableSort | null;
  order: number[];
  rowCount: number;
  columnOf: (cell: Element | undefined) => number;
  sortBy: (column: number) => void;
}

const TableContext = createContext<TableState | null>(null);

interface ElementProps {
  node?: Element;
  children?: ReactNode;
  style?: CSSProperties;
}

/** The table: a scrolling frame with a border and its sort state. */
export function ReportTable({ node, children }: ElementProps) {
  const [sort, setSort] = useState<TableSort | null>(null);
  const header = useMemo(() => {
    const first = rowsOf(node, 'thead')[0];
    return first ? cellsOf(first) : [];
  }, [node]);
  const rows = useMemo(() => rowsOf(node, 'tbody').map((tr) => cellsOf(tr).map((c) => sortText(nodeText(c)))), [node]);
  const order = useMemo(() => sortedRowOrder(rows, sort), [rows, sort]);
  const columnOf = useCallback(
    (cell: Element | undefined) => {
      const at = header.findIndex((h) => h === cell || (offsetOf(h) !== undefined && offsetOf(h) === offsetOf(cell)));
      return at;
    },
    [header],
  );
  const sortBy = useCallback((column: number) => setSort((s) => nextTableSort(s, column)), []);
  const state = useMemo(() => ({ sort, order, rowCount: rows.length, columnOf, sortBy }), [sort, order, rows.length, columnOf, sortBy]);
  return (
    <TableContext.Provider value={state}>
      <div style={{ margin: '8px 0', border: '1px solid var(--border)', borderRadius: 6, overflowX: 'auto' }}>
        <table style={{ borderCollapse: 'collapse', width: '100%', minWidth: 340 }}>{children}</table>
      </div>
    </TableContext.Provider>
  );
}

/** The body: its rows in the table's order. */
export function ReportTableBody({ children }: ElementProps) {
  const table = useContext(TableContext);
  const rows = Children.toArray(children).filter(isValidElement);
  // Rows the tree and the renderer count differently are left in their order.
  if (!table || rows.length !== table.rowCount) return <tbody>{children}</tbody>;
  return <tbody>{table.order.map((i) => rows[i])}</tbody>;
}

/** A header cell: a click sorts the table by its column. */
export function ReportHeaderCell({ node, children, style }: ElementProps) {
  const table = useContext(TableContext);
  const column = table ? table.columnOf(node) : -1;
  const sorted = table?.sort && table.sort.column === column && column >= 0 ? table.sort : null;
  const sortable = table !== null && column >= 0;
  return (
    <th
      aria-sort={sorted ? (sorted.descending ? 'descending' : 'ascending') : undefined}
      onClick={sortable ? () => table.sortBy(column) : undefined}
      style={{
        ...TABLE_HEAD_CELL_STYLE,
        textAlign: style?.textAlign ?? 'left',
        color: sorted ? 'var(--text-primary)' : TABLE_HEAD_CELL_STYLE.color,
        cursor: sortable ? 'pointer' : undefined,
        userSelect: 'none',
      }}
    >
      {children}
      {sorted && (
        <span aria-hidden="true" style={{ marginLeft: 4, color: 'var(--accent-lit)' }}>
          {sorted.descending ? '▾' : '▴'}
        </span>
      )}
    </th>
  );
}

/** A body cell, coloured by what its text means, carrying its sort text. */
export function ReportCell({ node, children, style }: ElementProps) {
  const text = nodeText(node);
  const cls = reportCellClass(text);
  return (
    <td
      data-cell={cls || undefined}
      data-sort={sortText(text)}
      style={{
        ...TABLE_CELL_STYLE,
        textAlign: style?.textAlign ?? 'left',
        ...(cls ? REPORT_CELL_STYLES[cls] : null),
      }}
    >
      {children}
    </td>
  );
}
