import { Fragment, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { useAccounts } from '../../app/selections/AccountContext';
import type { PositionRow } from '../../api/positionTypes';
import { positionKey } from '../../lib/exitSignal';
import { groupStats, signedAmount } from '../../lib/positionsView';
import { toggleAllGroups, toggleGroup } from '../../lib/tableGroups';
import { useColumns } from '../../widgets/columns/useColumns';
import { FilterPill } from '../../widgets/FilterPill';
import { ColumnsMenu } from '../../widgets/table/ColumnsMenu';
import { GroupHeaderRow, SignedSum } from '../../widgets/table/GroupHeaderRow';
import { emptyLedgerHint, TableHead, tableWidth, tdStyle } from '../../widgets/table/TableHead';
import { ToolbarCaption } from '../../widgets/table/toolbar';
import { positionCounts } from './figures';
import {
  DASHBOARD_GROUP_BUTTONS,
  DASHBOARD_POSITION_COLUMNS,
  DASHBOARD_TABLE_ID,
  groupDashboardPositions,
  sortDashboardPositions,
  type DashboardGrouping,
} from './dashboardColumns';
import { PanelCaption, panelStyle } from './panelStyles';

const INDENT = 16;

export interface OpenPositionsTableProps {
  rows: readonly PositionRow[];
  /** A symbol or sector narrows the rows: the empty table says so. */
  filtered: boolean;
  now: number;
}

/** The shown positions in a compact table with its own columns, sort and groups. */
export function OpenPositionsTable({ rows, filtered, now }: OpenPositionsTableProps) {
  const navigate = useNavigate();
  const { accounts, current } = useAccounts();
  const hint = emptyLedgerHint('positions', accounts.find((a) => a.account_number === current));
  const cols = useColumns(DASHBOARD_POSITION_COLUMNS, DASHBOARD_TABLE_ID);
  const tableRef = useRef<HTMLTableElement>(null);
  const [grouping, setGrouping] = useState<DashboardGrouping>('none');
  const [openGroups, setOpenGroups] = useState<Set<string>>(() => new Set());

  const sortColumn = cols.visibleCols.find((c) => c.key === cols.sortKey) ?? null;
  const sorted = sortDashboardPositions(rows, sortColumn, cols.sortDir, now);
  const groups = groupDashboardPositions(sorted, grouping);
  const span = Math.max(1, cols.visibleCols.length);

  const renderRow = (row: PositionRow): ReactNode => (
    <tr key={positionKey(row)} data-position={positionKey(row)}>
      {cols.visibleCols.map((c, i) => (
        <td key={c.key} style={{ ...tdStyle, paddingLeft: i === 0 ? INDENT : 10 }}>
          {c.cell({ row, signal: null, now, books: [] })}
        </td>
      ))}
    </tr>
  );

  const renderGroups = (): ReactNode => {
    if (!groups) return sorted.map(renderRow);
    const labels = groups.map((g) => g.label);
    return groups.map((g) => {
      const open = openGroups.has(g.label);
      const { count, unrealized } = groupStats(g.rows);
      return (
        <Fragment key={`g:${g.key}`}>
          <GroupHeaderRow
            span={span}
            label={g.label}
            indent={INDENT}
            title="Double-click to expand/collapse all"
            onClick={() => setOpenGroups(toggleGroup(openGroups, g.label))}
            onDoubleClick={() => setOpenGroups(toggleAllGroups(openGroups, labels))}
          >
            <span style={{ width: 10, color: 'var(--text-dim)' }}>{open ? '▾' : '▸'}</span>
            <strong style={{ color: 'var(--text-primary)' }}>{g.label}</strong>
            <span>
              {count} {count === 1 ? 'position' : 'positions'}
            </span>
            <span>
              Unrealized {unrealized === null ? '—' : <SignedSum value={unrealized} text={signedAmount(unrealized)} />}
            </span>
          </GroupHeaderRow>
          {open && g.rows.map(renderRow)}
        </Fragment>
      );
    });
  };

  const chooseGrouping = (g: Exclude<DashboardGrouping, 'none'>) => {
    setGrouping(grouping === g ? 'none' : g);
    setOpenGroups(new Set());
  };

  return (
    <section data-testid="open-positions" style={{ ...panelStyle, padding: 0, overflow: 'hidden' }}>
      <div style={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 8, padding: '12px 14px 10px' }}>
        <PanelCaption text="OPEN POSITIONS">
          <span data-testid="open-positions-counts" style={{ fontSize: 11, color: 'var(--text-muted)' }}>
            {positionCounts(rows)}
          </span>
        </PanelCaption>
        <div style={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 4, marginLeft: 'auto', marginBottom: 10 }}>
          <ToolbarCaption text="GROUP" />
          {DASHBOARD_GROUP_BUTTONS.map(([value, label]) => (
            <FilterPill key={value} active={grouping === value} onClick={() => chooseGrouping(value)}>
              {label}
            </FilterPill>
          ))}
          <ColumnsMenu columns={cols.allCols} hidden={cols.hidden} onToggle={cols.toggleCol} />
          <a
            href="/positions"
            onClick={(e) => {
              // The page's own router moves on; the window never loads the address.
              e.preventDefault();
              void navigate('/positions');
            }}
            style={{ marginLeft: 6, fontSize: 11, fontWeight: 600, color: 'var(--accent-lit)', textDecoration: 'none', whiteSpace: 'nowrap' }}
          >
            View all →
          </a>
        </div>
      </div>
      <div style={{ maxHeight: 360, overflow: 'auto', borderTop: '1px solid var(--border)' }}>
        <table ref={tableRef} style={{ tableLayout: 'fixed', width: tableWidth(cols) }}>
          <TableHead cols={cols} table={() => tableRef.current} indent={INDENT} />
          <tbody>{renderGroups()}</tbody>
        </table>
        {sorted.length === 0 && (
          // Below the table rather than in it: the table is wider than the panel, and the text
          // should stand in the part that shows.
          <div style={{ position: 'sticky', left: 0, width: 'fit-content', padding: '22px 24px', fontSize: 12, color: 'var(--text-dim)' }}>
            {filtered ? (
              'No positions match the current filters'
            ) : (
              <>
                {hint.lead}
                <span style={{ color: 'var(--text-muted)' }}>{hint.rest}</span>
              </>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
