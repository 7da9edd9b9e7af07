import type { MouseEvent, ReactNode } from 'react';
import { tint } from '../../lib/format';
import { FIRST_COLUMN_INDENT, stickyFirstCell, tdStyle } from './TableHead';

export interface RowColumn<I> {
  key: string;
  cell: (input: I) => ReactNode;
}

export interface TableRowProps<I> {
  cols: readonly RowColumn<I>[];
  /** What every cell reads. */
  input: I;
  /** The data attributes that name the row (for example `data-trade`). */
  attrs: Readonly<Record<`data-${string}`, string | number>>;
  /** While the table selects: whether this row is picked; undefined outside selection. */
  selected?: boolean;
  /** The row's own tint, which a selection's replaces. */
  background?: string;
  clickable: boolean;
  /** The first cell stays in view while the table scrolls sideways. */
  stickyFirst?: boolean;
  onClick: (e: MouseEvent) => void;
  onContextMenu?: (e: MouseEvent) => void;
}

/** One row of a ledger table: the shown columns' cells, its tint, and its selection mark. */
export function TableRow<I>({ cols, input, attrs, selected, background, clickable, stickyFirst = false, onClick, onContextMenu }: TableRowProps<I>) {
  const picked = selected === true;
  const shade = picked ? tint('var(--accent)', 14) : background;
  return (
    <tr
      {...attrs}
      aria-selected={selected}
      style={{
        background: shade,
        outline: picked ? '1px solid var(--accent)' : undefined,
        outlineOffset: -1,
        userSelect: 'none',
        cursor: clickable ? 'pointer' : undefined,
      }}
      onMouseDown={(e) => {
        // A shift-click extends the selection; it must not select the page's text.
        if (e.shiftKey) e.preventDefault();
      }}
      onClick={onClick}
      onContextMenu={onContextMenu}
    >
      {cols.map((c, i) => (
        <td key={c.key} style={{ ...tdStyle, paddingLeft: i === 0 ? FIRST_COLUMN_INDENT : 10, ...(stickyFirst && i === 0 ? stickyFirstCell(shade) : {}) }}>
          {c.cell(input)}
        </td>
      ))}
    </tr>
  );
}
