import type { CSSProperties, ReactNode, Ref } from 'react';
import type { Account } from '../../api/api';
import type { ColumnDef } from '../columns/columnState';
import { NoBrokerNotice } from './NoBrokerNotice';
import { useTooltip } from '../Tooltip';
import { COL_KEY_ATTR, COL_LABEL_ATTR, COL_RESIZE_ATTR, type ColumnsState } from '../columns/useColumns';

/** The first column is indented so that group arrows and row tints line up. */
export const FIRST_COLUMN_INDENT = 24;

const thStyle: CSSProperties = {
  position: 'sticky',
  top: 0,
  zIndex: 2,
  padding: '8px 10px',
  fontSize: 10,
  textAlign: 'left',
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  userSelect: 'none',
  cursor: 'pointer',
  borderBottom: '1px solid var(--border)',
};

export const tdStyle: CSSProperties = {
  padding: '8px 10px',
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  color: 'var(--text-body)',
};

/**
 * The first cell of a row of a table that scrolls sideways, kept in view at the left edge: opaque
 * (the row's tint laid over the page's base), above the cells that scroll under it.
 */
export function stickyFirstCell(rowBackground?: string): CSSProperties {
  return {
    position: 'sticky',
    left: 0,
    zIndex: 1,
    background: rowBackground ? `linear-gradient(${rowBackground}, ${rowBackground}), var(--bg-base)` : 'var(--bg-base)',
    boxShadow: 'inset -1px 0 0 var(--border-sub)',
  };
}

/** The width of a table of the shown columns. */
export function tableWidth<D extends ColumnDef>(cols: ColumnsState<D>): number {
  return cols.visibleCols.reduce((w, c) => w + (cols.widths[c.key] ?? c.width), 0);
}

export interface TableHeadProps<D extends ColumnDef> {
  cols: ColumnsState<D>;
  table: () => HTMLTableElement | null;
  /** Columns that do not sort on a click. */
  unsortable?: ReadonlySet<string>;
  /** Hover texts of header cells, by column key. */
  tips?: Readonly<Record<string, string>>;
  /** The first column's left indent, px (a compact table indents less). */
  indent?: number;
  /** The first column stays in view while the table scrolls sideways. */
  stickyFirst?: boolean;
}

/** A header label with a hover text. */
function TipLabel({ text, tip }: { text: string; tip: string }) {
  return (
    <span {...{ [COL_LABEL_ATTR]: '' }} {...useTooltip(tip)} style={{ textDecoration: 'underline dotted', textUnderlineOffset: 3 }}>
      {text}
    </span>
  );
}

/** Header cells that sort on a click, move by drag, resize at their right edge and fit on a double click there. */
export function TableHead<D extends ColumnDef>({ cols, table, unsortable, tips, indent = FIRST_COLUMN_INDENT, stickyFirst = false }: TableHeadProps<D>) {
  return (
    <thead>
      <tr>
        {cols.visibleCols.map((c, i) => (
          <th
            key={c.key}
            {...{ [COL_KEY_ATTR]: c.key }}
            style={{
              ...thStyle,
              width: cols.widths[c.key] ?? c.width,
              paddingLeft: i === 0 ? indent : 10,
              background: cols.dragOverKey === c.key ? 'var(--accent-bg)' : 'var(--th-bg)',
              ...(stickyFirst && i === 0 ? { left: 0, zIndex: 3, boxShadow: 'inset -1px 0 0 var(--border-sub), inset 0 -1px 0 var(--border)' } : {}),
            }}
            onMouseDown={(e) => cols.onColMouseDown(e, c.key)}
            onClick={() => {
              if (!unsortable?.has(c.key)) cols.onColClick(c.key);
            }}
          >
            {tips?.[c.key] ? <TipLabel text={c.label} tip={tips[c.key]!} /> : <span {...{ [COL_LABEL_ATTR]: '' }}>{c.label}</span>}
            {cols.sortKey === c.key && <span style={{ marginLeft: 4 }}>{cols.sortDir === 'asc' ? '↑' : '↓'}</span>}
            <span
              {...{ [COL_RESIZE_ATTR]: '' }}
              style={{ position: 'absolute', top: 0, right: 0, width: 5, height: '100%', cursor: 'col-resize' }}
              onMouseDown={(e) => cols.startResize(e, c.key)}
              onDoubleClick={(e) => {
                e.stopPropagation();
                cols.autoSizeCol(c.key, table());
              }}
              onClick={(e) => e.stopPropagation()}
            />
          </th>
        ))}
      </tr>
    </thead>
  );
}

export interface EmptyHint {
  lead: string;
  rest: string;
}

/**
 * What an account's empty positions or trades table suggests: a broker account is synced; a
 * portfolio of imported trades is not, so it is never told to sync.
 */
export function emptyLedgerHint(kind: 'positions' | 'trades', account: Pick<Account, 'is_user_created' | 'trade_count'> | undefined): EmptyHint {
  const lead = kind === 'positions' ? 'No open positions — ' : 'No trades yet — ';
  if (!account?.is_user_created) return { lead, rest: 'sync your account to import from TastyTrade' };
  if (kind === 'positions' && account.trade_count > 0) return { lead, rest: 'every position of this portfolio is closed' };
  return { lead, rest: 'import a broker export into this portfolio in Settings' };
}

/** The one row of an empty table, across all its columns. */
export function EmptyTableRow({ span, text, hint }: { span: number; text: string | null; hint: EmptyHint }) {
  return (
    <tr>
      <td colSpan={span} style={{ ...tdStyle, padding: '28px 24px', color: 'var(--text-dim)', textAlign: 'center' }}>
        {text ?? (
          <>
            {hint.lead}
            <span style={{ color: 'var(--text-muted)' }}>{hint.rest}</span>
          </>
        )}
      </td>
    </tr>
  );
}

/** The scrolling area of a table page: the "No broker connected" notice while no account exists, then the table. */
export function TableArea({ areaRef, notice, children }: { areaRef?: Ref<HTMLDivElement>; notice: { before: string; after: string }; children: ReactNode }) {
  return (
    <div ref={areaRef} data-testid="table-area" style={{ flex: 1, minHeight: 0, overflow: 'auto' }}>
      <NoBrokerNotice before={notice.before} after={notice.after} />
      {children}
    </div>
  );
}
