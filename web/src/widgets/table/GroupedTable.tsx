import { Fragment, type ReactNode, type Ref } from 'react';
import { toggleAllGroups, type RowGroup } from '../../lib/tableGroups';
import { GroupHeaderRow } from './GroupHeaderRow';

/** Group headers that pick their rows instead of folding (the table is selecting). */
export interface GroupSelection<R> {
  title: string;
  /** Shown in place of the fold arrow. */
  marker: (group: RowGroup<R>) => ReactNode;
  onClick: (group: RowGroup<R>) => void;
}

export interface GroupedTableProps<R> {
  tableRef: Ref<HTMLTableElement>;
  width: number;
  head: ReactNode;
  span: number;
  /** The rows in their order, shown as they are when there are no groups. */
  rows: readonly R[];
  groups: readonly RowGroup<R>[] | null;
  /** The row shown in place of the body when there is nothing to list. */
  empty: ReactNode | null;
  /** The labels of the open groups. */
  openGroups: ReadonlySet<string>;
  onOpenGroupsChange: (next: Set<string>) => void;
  renderRow: (row: R) => ReactNode;
  /** Shown between the arrow and the label (a book's colour dot). */
  groupBadge?: (group: RowGroup<R>) => ReactNode;
  /** The group's counts and sums, after its label. */
  groupFigures: (group: RowGroup<R>) => ReactNode;
  selection?: GroupSelection<R> | null;
}

/**
 * A ledger table (positions, fills): its rows flat, or under group headers that a click folds
 * open and shut and a double click opens all (or shuts all when all are open).
 */
export function GroupedTable<R>(props: GroupedTableProps<R>) {
  const { tableRef, width, head, span, rows, groups, empty, openGroups, onOpenGroupsChange, renderRow, groupBadge, groupFigures, selection } = props;

  const grouped = (all: readonly RowGroup<R>[]): ReactNode => {
    const labels = all.map((g) => g.label);
    return all.map((g) => {
      const open = openGroups.has(g.label);
      const fold = () => {
        const next = new Set(openGroups);
        if (open) next.delete(g.label);
        else next.add(g.label);
        onOpenGroupsChange(next);
      };
      return (
        <Fragment key={`g:${g.key}`}>
          <GroupHeaderRow
            span={span}
            label={g.label}
            title={selection ? selection.title : 'Double-click to expand/collapse all'}
            onClick={selection ? () => selection.onClick(g) : fold}
            onDoubleClick={selection ? undefined : () => onOpenGroupsChange(toggleAllGroups(openGroups, labels))}
          >
            {selection ? selection.marker(g) : <span style={{ width: 10, color: 'var(--text-dim)' }}>{open ? '▾' : '▸'}</span>}
            {groupBadge?.(g)}
            <strong style={{ color: 'var(--text-primary)' }}>{g.label}</strong>
            {groupFigures(g)}
          </GroupHeaderRow>
          {open && g.rows.map(renderRow)}
        </Fragment>
      );
    });
  };

  return (
    <table ref={tableRef} style={{ tableLayout: 'fixed', width }}>
      {head}
      <tbody>{empty ?? (groups ? grouped(groups) : rows.map(renderRow))}</tbody>
    </table>
  );
}
