// Every fill of the selected account in one table shaped by the user: narrowed by the sidebar,
// filtered by action, grouped by underlying or date, with a running total, and filed into
// strategies (books) one by one or in bulk.

import { useCallback, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { api } from '../api/api';
import { usePolling } from '../api/polling';
import type { BookRecord } from '../api/positionTypes';
import { useAccounts } from '../app/selections/AccountContext';
import { useBook } from '../app/selections/BookContext';
import { useDateRange } from '../app/selections/DateRangeContext';
import { useUnderlying } from '../app/selections/UnderlyingContext';
import { reportFrontendError } from '../app/shell/errorReporting';
import { nextBookColor } from '../lib/bookColors';
import { tint } from '../lib/format';
import { signedAmount } from '../lib/positionsView';
import { readStoredChoice, readStoredList, storeList, storeValue } from '../lib/storedView';
import { clickSelection, rangeOrder, sortRows, toggleGroupSelection, type RowGroup } from '../lib/tableGroups';
import {
  cumulativeById,
  emptyTradesText,
  filterTrades,
  groupNet,
  groupTrades,
  rangeChipText,
  TRADE_ACTION_FILTERS,
  TRADE_GROUPINGS,
  TRADES_EXPANDED_KEY,
  TRADES_GROUP_KEY,
  tradesQueryText,
  type TradeActionFilter,
  type TradeGrouping,
  type TradeRow,
  type TradesAnswer,
} from '../lib/tradesView';
import { useColumns } from '../widgets/columns/useColumns';
import { FilterPill } from '../widgets/FilterPill';
import { FirstLoad } from '../widgets/table/FirstLoad';
import { BulkBar, BulkMenu, BulkMenuButton, bulkButtonStyle } from '../widgets/table/BulkBar';
import { ColumnsMenu } from '../widgets/table/ColumnsMenu';
import { SignedSum } from '../widgets/table/GroupHeaderRow';
import { GroupedTable, type GroupSelection } from '../widgets/table/GroupedTable';
import { EmptyTableRow, emptyLedgerHint, TableArea, TableHead, tableWidth } from '../widgets/table/TableHead';
import { TableRow } from '../widgets/table/TableRow';
import { HiddenTitle, SelectModeButton, ToolbarCaption, ToolbarDivider, toolbarControlsStyle, toolbarStyle } from '../widgets/table/toolbar';
import { TRADE_COLUMNS, UNSORTABLE_TRADE_COLUMNS, type TradeBookCalls, type TradeCellInput } from '../widgets/trades/tradeColumns';

const GROUP_BUTTONS: ReadonlyArray<[TradeGrouping, string]> = [
  ['underlying', 'Underlying'],
  ['date_day', 'Day'],
  ['date_week', 'Week'],
  ['date_month', 'Month'],
  ['date_year', 'Year'],
];

/** The last answer while a new one loads under another key. */
function useLast<T>(value: T | null): T | null {
  const last = useRef<T | null>(null);
  if (value !== null) last.current = value;
  return last.current;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function GroupBox({ all, some }: { all: boolean; some: boolean }) {
  return (
    <span
      aria-hidden="true"
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        width: 14,
        height: 14,
        boxSizing: 'border-box',
        borderRadius: 3,
        border: '1px solid var(--accent)',
        background: all ? 'var(--accent)' : some ? tint('var(--accent)', 30) : 'transparent',
        color: '#ffffff',
        fontSize: 10,
        lineHeight: 1,
      }}
    >
      {some || all ? '✓' : ''}
    </span>
  );
}

export default function Trades() {
  const { current: account, accounts } = useAccounts();
  const { bookId, booksVersion, bumpBooksVersion } = useBook();
  const { underlying } = useUnderlying();
  const { range } = useDateRange();

  const [action, setAction] = useState<TradeActionFilter>('All');
  const [groupBy, setGroupByState] = useState<TradeGrouping>(() => readStoredChoice(TRADES_GROUP_KEY, TRADE_GROUPINGS, 'underlying'));
  const setGroupBy = (g: TradeGrouping) => {
    storeValue(TRADES_GROUP_KEY, g);
    setGroupByState(g);
  };
  const [openGroups, setOpenGroupsState] = useState<Set<string>>(() => new Set(readStoredList(TRADES_EXPANDED_KEY)));
  const setOpenGroups = (next: Set<string>) => {
    storeList(TRADES_EXPANDED_KEY, next);
    setOpenGroupsState(next);
  };
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const lastClicked = useRef<string | null>(null);
  const [bulkMenu, setBulkMenu] = useState<'add' | 'remove' | null>(null);
  const [naming, setNaming] = useState(false);
  const [newName, setNewName] = useState('');
  // Focused when it appears, without scrolling the page to it.
  const focusField = useCallback((el: HTMLInputElement | null) => el?.focus({ preventScroll: true }), []);

  const queryText = tradesQueryText(underlying, range.from, range.to);
  const trades = usePolling(() => api.trades<TradesAnswer>(account, queryText, bookId), {
    cacheKey: `trades:${account ?? ''}:${queryText}:${bookId ?? ''}:v${booksVersion}`,
  });
  const books = usePolling(() => api.books<BookRecord[]>(account), { cacheKey: `books:${account ?? ''}:v${booksVersion}` });
  const answer = useLast(trades.data);
  const bookList = useLast(books.data) ?? [];

  const refresh = useCallback(() => {
    void trades.refresh();
    void books.refresh();
  }, [trades.refresh, books.refresh]);

  const cols = useColumns(TRADE_COLUMNS, 'trades');
  const tableRef = useRef<HTMLTableElement>(null);

  const all = answer?.trades ?? [];
  const cumulative = cumulativeById(all);
  const shown = filterTrades(all, action);
  const sortColumn = cols.visibleCols.find((c) => c.key === cols.sortKey && c.sort !== null);
  const sortValue = sortColumn?.sort;
  const sorted = sortRows(shown, sortValue ? (t) => sortValue({ trade: t, books: bookList }) : null, cols.sortDir);
  const groups = groupTrades(sorted, groupBy);
  const keyOf = (t: TradeRow) => String(t.id);
  const order = rangeOrder(groups, sorted, keyOf);

  const afterChange = () => {
    refresh();
    bumpBooksVersion();
  };
  const single = (change: () => Promise<unknown>, failure: string) => {
    change().then(afterChange, (err: unknown) => console.error(failure, err));
  };
  const calls: TradeBookCalls = {
    onTogglePrimary: (t, id, wasPrimary) => single(() => api.setTradePrimaryBook(t.id, wasPrimary ? null : id), 'Failed to toggle primary book'),
    onAdd: (t, id) =>
      single(() => api.addTradesToBook(id, [t.id], { primary: typeof t.primary_book_id !== 'number' }), 'Failed to add trade to strategy'),
    onRemove: (t, id) => single(() => api.removeTradesFromBook(id, [t.id]), 'Failed to remove trade from strategy'),
    onSetPrimary: (t, id) => single(() => api.setTradePrimaryBook(t.id, id), 'Failed to toggle primary book'),
    onUnassign: (t) => single(() => api.unassignTrade(t.id), 'Failed to unassign trade'),
  };

  const selectedIds = () => [...selected].map(Number);
  const runBulk = async (change: () => Promise<unknown>, failure: string) => {
    try {
      await change();
    } catch (err) {
      // The menu and the selection stay as they were, for another try.
      reportFrontendError(`${failure}: ${errorText(err)}`, err instanceof Error ? (err.stack ?? null) : null);
      return;
    }
    setBulkMenu(null);
    setNaming(false);
    setNewName('');
    setSelected(new Set());
    afterChange();
  };
  const addTo = (id: number) => void runBulk(() => api.addTradesToBook(id, selectedIds(), { primary: true }), 'Failed to add fills to strategy');
  const removeFrom = (id: number) => void runBulk(() => api.removeTradesFromBook(id, selectedIds()), 'Failed to remove fills from strategy');
  const createAndAdd = () => {
    const name = newName.trim();
    if (!name || !account) return;
    void runBulk(async () => {
      const book = await api.createBook<BookRecord>({ account, name, color: nextBookColor(bookList) });
      await api.addTradesToBook(book.id, selectedIds(), { primary: true });
    }, 'Failed to create strategy');
  };

  const toggleSelecting = () => {
    setSelecting((s) => !s);
    setSelected(new Set());
    setBulkMenu(null);
    lastClicked.current = null;
  };

  const onRowClick = (e: MouseEvent, t: TradeRow) => {
    if (!selecting) return;
    const key = keyOf(t);
    setSelected(clickSelection(selected, order, key, lastClicked.current, e.shiftKey));
    lastClicked.current = key;
  };

  const span = Math.max(1, cols.visibleCols.length);

  const renderRow = (t: TradeRow): ReactNode => {
    const key = keyOf(t);
    const input: TradeCellInput = { trade: t, books: bookList, cumulative: cumulative.get(t.id), calls };
    return (
      <TableRow
        key={key}
        cols={cols.visibleCols}
        input={input}
        attrs={{ 'data-trade': t.id }}
        selected={selecting ? selected.has(key) : undefined}
        clickable={selecting}
        onClick={(e) => onRowClick(e, t)}
      />
    );
  };

  const pickedIn = (g: RowGroup<TradeRow>) => g.rows.filter((t) => selected.has(keyOf(t))).length;
  const groupFigures = (g: RowGroup<TradeRow>): ReactNode => {
    const picked = pickedIn(g);
    const net = groupNet(g.rows);
    return (
      <>
        <span>
          {g.rows.length} {g.rows.length === 1 ? 'fill' : 'fills'}
        </span>
        {selecting && picked > 0 && <span style={{ color: 'var(--accent-lit)' }}>{picked} selected</span>}
        <span>
          Net <SignedSum value={net} text={signedAmount(net)} />
        </span>
      </>
    );
  };
  const groupSelection: GroupSelection<TradeRow> | null = selecting
    ? {
        title: 'Click to select/deselect all in group',
        marker: (g) => {
          const picked = pickedIn(g);
          return <GroupBox all={picked > 0 && picked === g.rows.length} some={picked > 0} />;
        },
        onClick: (g) => setSelected(toggleGroupSelection(selected, g.rows.map(keyOf))),
      }
    : null;

  const body = (
    <FirstLoad loaded={answer !== null} error={trades.error} onRetry={() => void trades.refresh()}>
      {() => {
        const emptyText = emptyTradesText(underlying, range.from, range.to, range.preset);
        return (
          <GroupedTable
            tableRef={tableRef}
            width={tableWidth(cols)}
            head={<TableHead cols={cols} table={() => tableRef.current} unsortable={UNSORTABLE_TRADE_COLUMNS} />}
            span={span}
            rows={sorted}
            groups={groups}
            empty={
              sorted.length === 0 ? (
                <EmptyTableRow span={span} text={emptyText} hint={emptyLedgerHint('trades', accounts.find((a) => a.account_number === account))} />
              ) : null
            }
            openGroups={openGroups}
            onOpenGroupsChange={setOpenGroups}
            renderRow={renderRow}
            groupFigures={groupFigures}
            selection={groupSelection}
          />
        );
      }}
    </FirstLoad>
  );

  const bookItems = bookList.map((b) => ({ key: String(b.id), label: b.name, color: b.color }));

  return (
    <div style={{ position: 'relative', display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <HiddenTitle text="Trades" />
      <div style={toolbarStyle}>
        {range.preset !== 'today' && (
          <span
            data-testid="trades-range"
            style={{ padding: '3px 9px', borderRadius: 999, background: tint('var(--accent)', 14), color: 'var(--accent-lit)', fontSize: 11, fontWeight: 600, whiteSpace: 'nowrap' }}
          >
            {rangeChipText(range.label, range.from, range.to)}
          </span>
        )}
        <div style={{ ...toolbarControlsStyle, justifyContent: 'flex-start' }}>
          {TRADE_ACTION_FILTERS.map((a) => (
            <FilterPill key={a} active={action === a} onClick={() => setAction(action === a ? 'All' : a)}>
              {a}
            </FilterPill>
          ))}
          <ToolbarCaption text="GROUP" />
          {GROUP_BUTTONS.map(([value, label]) => (
            <FilterPill key={value} active={groupBy === value} onClick={() => setGroupBy(groupBy === value ? 'none' : value)}>
              {label}
            </FilterPill>
          ))}
          <span data-testid="trades-total" style={{ marginLeft: 'auto', fontSize: 12, color: 'var(--text-muted)', whiteSpace: 'nowrap' }}>
            {answer?.total ?? 0} fills
          </span>
          <SelectModeButton on={selecting} onToggle={toggleSelecting} title="Select fills to add or remove from a Strategy" />
          <ToolbarDivider />
          <ColumnsMenu columns={cols.allCols} hidden={cols.hidden} onToggle={cols.toggleCol} />
        </div>
      </div>
      <TableArea
        notice={{
          before: 'Connect your broker in ',
          after: ' to import your trade history. Options, equity, assignment, and expiration activity will all appear here.',
        }}
      >
        {body}
      </TableArea>
      {selecting && selected.size > 0 && (
        <BulkBar selected={selected} order={order} onSelect={setSelected}>
          <BulkMenuButton label="+ Add to Strategy" open={bulkMenu === 'add'} onToggle={() => setBulkMenu(bulkMenu === 'add' ? null : 'add')}>
            <BulkMenu
              label="Add to Strategy"
              items={bookItems}
              onChoose={(k) => addTo(Number(k))}
              footer={
                <div style={{ marginTop: 4, paddingTop: 4, borderTop: '1px solid var(--border-muted)' }}>
                  {naming ? (
                    <form
                      style={{ display: 'flex', gap: 4, padding: 4 }}
                      onSubmit={(e) => {
                        e.preventDefault();
                        createAndAdd();
                      }}
                    >
                      <input
                        ref={focusField}
                        value={newName}
                        placeholder="Strategy name…"
                        aria-label="Strategy name"
                        onChange={(e) => setNewName(e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === 'Escape') setNaming(false);
                        }}
                        style={{ flex: 1, minWidth: 0, padding: '4px 6px', borderRadius: 5, border: '1px solid var(--border-muted)', background: 'var(--bg-base)', color: 'var(--text-primary)', fontSize: 12 }}
                      />
                      <button type="submit" aria-label="Create strategy" disabled={newName.trim() === ''} style={bulkButtonStyle()}>
                        ✓
                      </button>
                    </form>
                  ) : (
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => setNaming(true)}
                      style={{ width: '100%', padding: '6px 10px', border: 'none', borderRadius: 5, background: 'transparent', color: 'var(--accent-lit)', fontSize: 12, textAlign: 'left', cursor: 'pointer' }}
                    >
                      + New strategy…
                    </button>
                  )}
                </div>
              }
            />
          </BulkMenuButton>
          <BulkMenuButton label="− Remove from Strategy" open={bulkMenu === 'remove'} onToggle={() => setBulkMenu(bulkMenu === 'remove' ? null : 'remove')}>
            <BulkMenu label="Remove from Strategy" items={bookItems} onChoose={(k) => removeFrom(Number(k))} />
          </BulkMenuButton>
        </BulkBar>
      )}
    </div>
  );
}
