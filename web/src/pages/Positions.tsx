// The positions of the selected account in one table shaped by the user: filters, groups,
// exit signals, and the books each position is filed in, one by one or in bulk.

import { Fragment, useCallback, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { api } from '../api/api';
import { usePositionMembership } from '../api/membership';
import { usePolling } from '../api/polling';
import { useLast } from '../api/useLast';
import type { BookRecord, PositionRow } from '../api/positionTypes';
import { useAccounts } from '../app/selections/AccountContext';
import { useBook } from '../app/selections/BookContext';
import { useUnderlying } from '../app/selections/UnderlyingContext';
import { useSettings } from '../app/settings/SettingsContext';
import { computeExitSignal, isShortOption, positionKey } from '../lib/exitSignal';
import { tint } from '../lib/format';
import {
  bulkRefs,
  emptyPositionsText,
  filterPositions,
  findCoveringOption,
  groupPositions,
  groupStats,
  openUnrealized,
  POSITION_GROUPINGS,
  signedAmount,
  sortPositions,
  type PositionGrouping,
  type PositionStatusFilter,
  type PositionTypeFilter,
} from '../lib/positionsView';
import { readStoredChoice, readStoredList, storeList, storeValue } from '../lib/storedView';
import { clickSelection, rangeOrder, type RowGroup } from '../lib/tableGroups';
import { useColumns } from '../widgets/columns/useColumns';
import { FilterPill } from '../widgets/FilterPill';
import { FirstLoad } from '../widgets/table/FirstLoad';
import { CoveredMatchRow } from '../widgets/positions/CoveredMatchRow';
import { POSITION_COLUMNS, type PositionCellInput } from '../widgets/positions/positionColumns';
import { useExitPopovers } from '../widgets/popovers/useExitPopovers';
import { SignalOverrideMenu } from '../widgets/signals/SignalOverrideMenu';
import { useExitThresholds } from '../widgets/signals/useExitThresholds';
import { useSignalOverrides } from '../widgets/signals/useSignalOverrides';
import { BulkBar, BulkMenu, BulkMenuButton } from '../widgets/table/BulkBar';
import { ColumnsMenu } from '../widgets/table/ColumnsMenu';
import { SignedSum } from '../widgets/table/GroupHeaderRow';
import { GroupedTable } from '../widgets/table/GroupedTable';
import { EmptyTableRow, emptyLedgerHint, FIRST_COLUMN_INDENT, TableArea, TableHead, tableWidth, tdStyle } from '../widgets/table/TableHead';
import { TableRow } from '../widgets/table/TableRow';
import { HiddenTitle, SelectModeButton, ToolbarCaption, ToolbarDivider, toolbarControlsStyle, toolbarStyle } from '../widgets/table/toolbar';

const STATUS_KEY = 'positions_statusFilter';
const TYPE_KEY = 'positions_filter';
const GROUP_KEY = 'positions_groupBy';
const EXPANDED_KEY = 'positions_expandedGroups';

const GROUP_BUTTONS: ReadonlyArray<[PositionGrouping, string]> = [
  ['underlying', 'Underlying'],
  ['position_type', 'Type'],
  ['strategy', 'Strategy'],
];
const DATE_BUTTONS: ReadonlyArray<[PositionGrouping, string]> = [
  ['date_day', 'Day'],
  ['date_week', 'Week'],
  ['date_month', 'Month'],
  ['date_year', 'Year'],
];

interface PnlAnswer {
  by_underlying?: Array<{ symbol: string; realized?: number | null; unrealized?: number | null }>;
}

/** A choice kept in local storage, written on every change. */
function useStored<T extends string>(key: string, allowed: readonly T[], fallback: T): [T, (v: T) => void] {
  const [value, setValue] = useState<T>(() => readStoredChoice(key, allowed, fallback));
  const set = useCallback(
    (v: T) => {
      storeValue(key, v);
      setValue(v);
    },
    [key],
  );
  return [value, set];
}

export default function Positions() {
  const { current: account, accounts } = useAccounts();
  const { bookId, booksVersion, bumpBooksVersion } = useBook();
  const { underlying } = useUnderlying();
  const { settings, colorVersion } = useSettings();
  const thresholds = useExitThresholds();
  const { overrides, setOverride, clearOverride } = useSignalOverrides();

  const [status, setStatus] = useStored<PositionStatusFilter>(STATUS_KEY, ['open', 'closed', 'all'], 'open');
  const [typeFilter, setTypeFilter] = useStored<PositionTypeFilter>(TYPE_KEY, ['all', 'options', 'equity'], 'all');
  const [groupBy, setGroupBy] = useStored<PositionGrouping>(GROUP_KEY, POSITION_GROUPINGS, 'underlying');
  const [openGroups, setOpenGroupsState] = useState<Set<string>>(() => new Set(readStoredList(EXPANDED_KEY)));
  const setOpenGroups = (next: Set<string>) => {
    storeList(EXPANDED_KEY, next);
    setOpenGroupsState(next);
  };

  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const lastClicked = useRef<string | null>(null);
  const [expandedRows, setExpandedRows] = useState<Set<string>>(() => new Set());
  const [bulkMenu, setBulkMenu] = useState<'assign' | 'remove' | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; key: string } | null>(null);

  const positions = usePolling(() => api.positions<PositionRow[]>(account, status, bookId), {
    cacheKey: `positions:${account ?? ''}:${status}:${bookId ?? ''}:v${booksVersion}`,
  });
  const pnl = usePolling(() => api.pnl<PnlAnswer>(account, bookId), { cacheKey: `pnl:${account ?? ''}:${bookId ?? ''}::` });
  const books = usePolling(() => api.books<BookRecord[]>(account), { cacheKey: `books:${account ?? ''}:v${booksVersion}` });
  const rows = useLast(positions.data);
  const bookList = useLast(books.data) ?? [];

  const refresh = useCallback(() => {
    void positions.refresh();
    void books.refresh();
  }, [positions.refresh, books.refresh]);
  const membership = usePositionMembership(refresh);

  const cols = useColumns(POSITION_COLUMNS, 'positions');
  const tableRef = useRef<HTMLTableElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const getMinTop = useCallback(() => scrollRef.current?.getBoundingClientRect().top ?? null, []);
  const { openPopover, popovers } = useExitPopovers(getMinTop);

  const now = Date.now();
  const signals = useMemo(
    () => new Map((rows ?? []).map((r) => [r, computeExitSignal(r, thresholds, overrides[positionKey(r)] ?? null)])),
    // The signals carry theme colours: a theme or colour change recomputes them.
    [rows, thresholds, overrides, settings.theme, colorVersion],
  );
  const shown = useMemo(() => filterPositions(rows ?? [], underlying, typeFilter), [rows, underlying, typeFilter]);
  const sortColumn = cols.visibleCols.find((c) => c.key === cols.sortKey) ?? null;
  const sorted = sortPositions(
    shown,
    sortColumn ? (r) => sortColumn.sort({ row: r, signal: signals.get(r) ?? null, now }) : null,
    cols.sortDir,
  );
  const groups = groupPositions(sorted, groupBy, bookList);
  const order = rangeOrder(groups, sorted, positionKey);
  const byKey = new Map(sorted.map((r) => [positionKey(r), r]));
  const pnlBySymbol = new Map((pnl.data?.by_underlying ?? []).map((p) => [p.symbol, (p.realized ?? 0) + (p.unrealized ?? 0)]));
  const booksOf = (row: PositionRow) => bookList.filter((b) => !b.account || !row.account_number || b.account === row.account_number);

  const toggleSelecting = () => {
    setSelecting((s) => !s);
    setSelected(new Set());
    setBulkMenu(null);
    lastClicked.current = null;
  };

  const onRowClick = (e: MouseEvent, row: PositionRow, expandable: boolean) => {
    const key = positionKey(row);
    if (selecting) {
      setSelected(clickSelection(selected, order, key, lastClicked.current, e.shiftKey));
      lastClicked.current = key;
      return;
    }
    if (!expandable) return;
    const next = new Set(expandedRows);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setExpandedRows(next);
  };

  const runBulk = async (change: () => Promise<unknown>, failure: string) => {
    try {
      await change();
    } catch (err) {
      console.error(failure, err);
      return;
    }
    refresh();
    bumpBooksVersion();
    setSelected(new Set());
    setSelecting(false);
    setBulkMenu(null);
  };
  const selectedRefs = () => bulkRefs([...selected].map((k) => byKey.get(k)).filter((r): r is PositionRow => r !== undefined));
  const assign = (strategyId: number | null) => {
    const refs = selectedRefs();
    if (refs.length === 0) return;
    void runBulk(() => api.bulkSetPositionStrategy(refs, strategyId), 'Failed to bulk assign strategy');
  };
  const removeFrom = (id: number) => {
    const refs = selectedRefs();
    if (refs.length === 0) return;
    void runBulk(() => api.bulkRemovePositionsFromBook(refs, id), 'Failed to bulk remove from strategy');
  };

  const span = Math.max(1, cols.visibleCols.length);

  const renderRow = (row: PositionRow): ReactNode => {
    const key = positionKey(row);
    const covering = findCoveringOption(row, rows ?? []);
    const expanded = covering !== null && expandedRows.has(key);
    const isSelected = selecting && selected.has(key);
    const input: PositionCellInput = {
      row,
      signal: signals.get(row) ?? null,
      now,
      books: booksOf(row),
      expandable: covering !== null,
      expanded,
      membership,
      onOpenPopover: openPopover,
    };
    const short = row.direction === 'Short';
    const tintOfRow = short ? tint((row.unrealized_pnl ?? 0) >= 0 ? 'var(--color-positive)' : 'var(--color-negative)', 2) : undefined;
    return (
      <Fragment key={key}>
        <TableRow
          cols={cols.visibleCols}
          input={input}
          attrs={{ 'data-position': key }}
          selected={selecting ? isSelected : undefined}
          background={tintOfRow}
          clickable={selecting || covering !== null}
          stickyFirst
          onClick={(e) => onRowClick(e, row, covering !== null)}
          onContextMenu={(e) => {
            if (!isShortOption(row)) return;
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, key });
          }}
        />
        {expanded && covering && (
          <tr data-covered-row>
            <td colSpan={span} style={{ ...tdStyle, overflow: 'visible', paddingLeft: FIRST_COLUMN_INDENT + 16, background: 'var(--bg-surface)' }}>
              <div style={{ position: 'sticky', left: FIRST_COLUMN_INDENT + 16, width: 'fit-content' }}>
                <CoveredMatchRow option={covering} />
              </div>
            </td>
          </tr>
        )}
      </Fragment>
    );
  };

  const groupFigures = (g: RowGroup<PositionRow>): ReactNode => {
    const stats = groupStats(g.rows);
    const total = groupBy === 'underlying' ? pnlBySymbol.get(g.label) : undefined;
    return (
      <>
        <span>
          {stats.count} {stats.count === 1 ? 'position' : 'positions'}
        </span>
        {total !== undefined && (
          <span>
            Total P&amp;L <SignedSum value={total} text={signedAmount(total)} />
          </span>
        )}
        {status !== 'closed' && (
          <span>
            Unrealized {stats.unrealized === null ? '—' : <SignedSum value={stats.unrealized} text={signedAmount(stats.unrealized)} />}
          </span>
        )}
        <span>
          Realized <SignedSum value={stats.realized} text={signedAmount(stats.realized)} />
        </span>
        <span style={{ color: 'var(--text-dim)' }}>
          · {stats.profitable}/{stats.count} profitable
        </span>
      </>
    );
  };
  const bookDot = (g: RowGroup<PositionRow>): ReactNode =>
    groupBy === 'strategy' && (
      <span
        style={{
          width: 8,
          height: 8,
          borderRadius: '50%',
          boxSizing: 'border-box',
          ...(g.color ? { background: g.color } : { border: '1px dashed var(--text-dim)' }),
        }}
      />
    );

  const body = (
    <FirstLoad loaded={rows !== null} error={positions.error} onRetry={() => void positions.refresh()}>
      {() => {
        const emptyText = emptyPositionsText(status, typeFilter, underlying);
        return (
          <GroupedTable
            tableRef={tableRef}
            width={tableWidth(cols)}
            head={<TableHead cols={cols} table={() => tableRef.current} stickyFirst />}
            span={span}
            rows={sorted}
            groups={groups}
            empty={
              sorted.length === 0 && !(groups && groups.length > 0) ? (
                <EmptyTableRow span={span} text={emptyText} hint={emptyLedgerHint('positions', accounts.find((a) => a.account_number === account))} />
              ) : null
            }
            openGroups={openGroups}
            onOpenGroupsChange={setOpenGroups}
            renderRow={renderRow}
            groupBadge={bookDot}
            groupFigures={groupFigures}
          />
        );
      }}
    </FirstLoad>
  );

  const unrealized = openUnrealized(shown);
  const bookItems = bookList.map((b) => ({ key: String(b.id), label: b.name, color: b.color }));
  const pill = (active: boolean, label: string, onClick: () => void) => (
    <FilterPill key={label} active={active} onClick={onClick}>
      {label}
    </FilterPill>
  );
  const groupPill = ([value, label]: [PositionGrouping, string]) =>
    pill(groupBy === value, label, () => setGroupBy(groupBy === value ? 'none' : value));

  return (
    <div style={{ position: 'relative', display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <HiddenTitle text="Positions" />
      {/* The summary stays on one line and the controls take the rest, a little tighter than the
          other toolbars so that both fit one line at 1440; in a narrower window the controls
          wrap within their own box, never under the summary. */}
      <div style={{ ...toolbarStyle, gap: 8 }}>
        <span data-testid="positions-summary" style={{ fontSize: 12, color: 'var(--text-muted)', flex: 'none', whiteSpace: 'nowrap' }}>
          {shown.length} positions
          {status !== 'closed' && (
            <>
              {' · Unrealized: '}
              {unrealized === null ? '—' : <SignedSum value={unrealized} text={signedAmount(unrealized)} />}
            </>
          )}
        </span>
        <div style={{ ...toolbarControlsStyle, columnGap: 3, flex: '1 1 0' }}>
          {pill(status === 'open', 'Open', () => setStatus(status === 'open' ? 'all' : 'open'))}
          {pill(status === 'closed', 'Closed', () => setStatus(status === 'closed' ? 'all' : 'closed'))}
          <ToolbarDivider />
          {pill(typeFilter === 'options', 'Options', () => setTypeFilter(typeFilter === 'options' ? 'all' : 'options'))}
          {pill(typeFilter === 'equity', 'Equity', () => setTypeFilter(typeFilter === 'equity' ? 'all' : 'equity'))}
          <ToolbarCaption text="GROUP" />
          {GROUP_BUTTONS.map(groupPill)}
          <ToolbarCaption text="DATE" />
          {DATE_BUTTONS.map(groupPill)}
          <ToolbarDivider />
          <SelectModeButton on={selecting} onToggle={toggleSelecting} title="Select positions to bulk-assign a strategy" />
          <ColumnsMenu columns={cols.allCols} hidden={cols.hidden} onToggle={cols.toggleCol} />
        </div>
      </div>
      <TableArea
        areaRef={scrollRef}
        notice={{ before: 'Connect your broker in ', after: ' to import your positions. Open equity, options, and mark-to-market P&L will appear here.' }}
      >
        {body}
      </TableArea>
      {selecting && selected.size > 0 && (
        <BulkBar selected={selected} order={order} onSelect={setSelected}>
          <BulkMenuButton label="Assign Strategy" open={bulkMenu === 'assign'} onToggle={() => setBulkMenu(bulkMenu === 'assign' ? null : 'assign')}>
            <BulkMenu
              label="Assign Strategy"
              items={[{ key: '', label: 'Unassigned', empty: true }, ...bookItems]}
              onChoose={(k) => assign(k === '' ? null : Number(k))}
            />
          </BulkMenuButton>
          <BulkMenuButton label="− Remove from Strategy" open={bulkMenu === 'remove'} onToggle={() => setBulkMenu(bulkMenu === 'remove' ? null : 'remove')}>
            <BulkMenu label="Remove from Strategy" items={bookItems} onChoose={(k) => removeFrom(Number(k))} />
          </BulkMenuButton>
        </BulkBar>
      )}
      {popovers}
      {menu && (
        <SignalOverrideMenu
          x={menu.x}
          y={menu.y}
          currentOverride={overrides[menu.key] ?? null}
          onSet={(label) => setOverride(menu.key, label)}
          onClear={() => clearOverride(menu.key)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
