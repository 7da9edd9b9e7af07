// A test-only page: the real positions in a table shaped by the user, with the exit badges,
// their popovers, the override menu and the strategy picker, as the position views use them.

import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import { api } from '../../src/api/api';
import { usePositionMembership } from '../../src/api/membership';
import { usePolling } from '../../src/api/polling';
import type { BookRecord, PositionRow } from '../../src/api/positionTypes';
import { useBook } from '../../src/app/selections/BookContext';
import { useSettings } from '../../src/app/settings/SettingsContext';
import { computeExitSignal, isShortOption, positionKey, signalRank, type ExitSignal, type SignalLabel } from '../../src/lib/exitSignal';
import { formatGreek } from '../../src/lib/numberFormat';
import { useColumns } from '../../src/widgets/columns/useColumns';
import { TableHead, tableWidth, tdStyle } from '../../src/widgets/table/TableHead';
import type { ColumnDef } from '../../src/widgets/columns/columnState';
import { DRAG_KEY_ATTR, useDragReorder } from '../../src/widgets/columns/useDragReorder';
import { DteBar } from '../../src/widgets/DteBar';
import { ErrorBanner } from '../../src/widgets/ErrorBanner';
import { LoadingSpinner } from '../../src/widgets/LoadingSpinner';
import { PageHeader } from '../../src/widgets/PageHeader';
import { PhaseBadge } from '../../src/widgets/PhaseBadge';
import { PnlCell } from '../../src/widgets/PnlCell';
import { useExitPopovers } from '../../src/widgets/popovers/useExitPopovers';
import { ExitBadge } from '../../src/widgets/signals/ExitBadge';
import { SignalOverrideMenu } from '../../src/widgets/signals/SignalOverrideMenu';
import { useExitThresholds } from '../../src/widgets/signals/useExitThresholds';
import { useSignalOverrides } from '../../src/widgets/signals/useSignalOverrides';
import { StatCard } from '../../src/widgets/StatCard';
import { PositionStrategyPicker } from '../../src/widgets/strategy/PositionStrategyPicker';

interface Cells {
  row: PositionRow;
  signal: ExitSignal | null;
}

interface Column extends ColumnDef {
  cell: (c: Cells) => ReactNode;
  sort: (c: Cells) => number | string;
}

const isOption = (row: PositionRow) => (row.instrument_type ?? '').includes('Option');
const numOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

const COLUMNS: Column[] = [
  { key: 'symbol', label: 'Symbol', width: 200, cell: ({ row }) => row.symbol, sort: ({ row }) => row.symbol ?? '' },
  {
    key: 'underlying',
    label: 'Underlying',
    width: 100,
    cell: ({ row }) => <strong style={{ color: 'var(--text-primary)' }}>{row.underlying_symbol}</strong>,
    sort: ({ row }) => row.underlying_symbol ?? '',
  },
  {
    key: 'type',
    label: 'Type',
    width: 65,
    cell: ({ row }) => (isOption(row) ? (row.option_type === 'P' ? 'Put' : 'Call') : 'Equity'),
    sort: ({ row }) => row.option_type ?? '',
  },
  {
    key: 'strike',
    label: 'Strike',
    width: 75,
    cell: ({ row }) => (isOption(row) && typeof row.strike === 'number' ? `$${row.strike}` : '—'),
    sort: ({ row }) => numOr(row.strike, -Infinity),
  },
  { key: 'qty', label: 'Qty', width: 50, cell: ({ row }) => row.quantity, sort: ({ row }) => numOr(row.quantity, 0) },
  {
    key: 'unrealized',
    label: 'Unrealized',
    width: 105,
    cell: ({ row }) => <PnlCell value={row.unrealized_pnl} bold />,
    sort: ({ row }) => numOr(row.unrealized_pnl, 0),
  },
  {
    key: 'dte',
    label: 'DTE',
    width: 110,
    cell: ({ row }) => (isOption(row) ? <DteBar pctElapsed={row.dte_pct_elapsed} currentDte={row.current_dte} /> : '—'),
    sort: ({ row }) => numOr(row.current_dte, Infinity),
  },
  {
    key: 'phase',
    label: 'Phase',
    width: 120,
    cell: ({ row }) => (row.wheel_phase ? <PhaseBadge label={row.wheel_phase.replace('_', ' ')} phase={row.wheel_phase} /> : '—'),
    sort: ({ row }) => row.wheel_phase ?? '',
  },
  { key: 'strategy', label: 'Strategy', width: 140, cell: () => null, sort: ({ row }) => row.strategy ?? '' },
  {
    key: 'delta',
    label: 'Δ Delta',
    width: 80,
    defaultHidden: true,
    cell: ({ row }) => formatGreek(row.delta as number | null, 2),
    sort: ({ row }) => numOr(row.delta, 0),
  },
  // Wider than the Positions page's 90 px, so that ACCEPT ASSIGNMENT shows whole.
  { key: 'exit', label: 'Exit', width: 170, cell: () => null, sort: ({ signal }) => signalRank(signal) },
];

const CARDS = ['count', 'unrealized', 'signals'];

function sortRows(cells: Cells[], column: Column | undefined, dir: 'asc' | 'desc'): Cells[] {
  if (!column) return cells;
  const sign = dir === 'asc' ? 1 : -1;
  return [...cells].sort((a, b) => {
    const x = column.sort(a);
    const y = column.sort(b);
    return x < y ? -sign : x > y ? sign : 0;
  });
}


export default function ExitSignalsPage() {
  const { booksVersion } = useBook();
  const positions = usePolling(() => api.positions<PositionRow[]>(), { cacheKey: `positions:::v${booksVersion}` });
  const books = usePolling(() => api.books<BookRecord[]>(), { cacheKey: `books::v${booksVersion}` });
  const thresholds = useExitThresholds();
  // The signals carry theme colours: a theme or colour change recomputes them.
  const { settings, colorVersion } = useSettings();
  const { overrides, setOverride, clearOverride } = useSignalOverrides();
  const cols = useColumns(COLUMNS, 'exit-signals');
  const tableRef = useRef<HTMLTableElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const getMinTop = useCallback(() => scrollRef.current?.getBoundingClientRect().top ?? null, []);
  const { openPopover, popovers } = useExitPopovers(getMinTop);
  const [menu, setMenu] = useState<{ x: number; y: number; key: string } | null>(null);
  const [cards, setCards] = useState(CARDS);
  const drag = useDragReorder(setCards);

  const refresh = useCallback(() => {
    void positions.refresh();
    void books.refresh();
  }, [positions.refresh, books.refresh]);
  const membership = usePositionMembership(refresh);

  // A book change reloads under a new key: the rows shown stay until the new ones arrive, so
  // that an open strategy menu stays open.
  const lastRows = useRef<PositionRow[] | null>(null);
  if (positions.data) lastRows.current = positions.data;
  const rows = lastRows.current;
  const lastBooks = useRef<BookRecord[]>([]);
  if (books.data) lastBooks.current = books.data;
  const cells = useMemo(
    () =>
      (rows ?? []).map((row) => ({
        row,
        signal: computeExitSignal(row, thresholds, overrides[positionKey(row)] ?? null),
      })),
    [rows, thresholds, overrides, settings.theme, colorVersion],
  );
  const sorted = sortRows(
    cells,
    cols.visibleCols.find((c) => c.key === cols.sortKey),
    cols.sortDir,
  );
  const counts = new Map<SignalLabel, number>();
  for (const c of cells) if (c.signal) counts.set(c.signal.label, (counts.get(c.signal.label) ?? 0) + 1);
  const shorts = cells.filter((c) => isShortOption(c.row));
  const unrealized = shorts.reduce((sum, c) => sum + numOr(c.row.unrealized_pnl, 0), 0);

  const card = (key: string) => {
    const props = {
      count: { label: 'Short options', value: shorts.length, sub: `${cells.length} positions` },
      unrealized: { label: 'Unrealized', value: <PnlCell value={unrealized} />, sub: 'short options' },
      signals: {
        label: 'Close signals',
        value: counts.get('CLOSE') ?? 0,
        sub: [...counts].map(([label, n]) => `${n} ${label}`).join(' · '),
        wide: true,
      },
    }[key];
    return props ? <StatCard {...props} /> : null;
  };


  let body: ReactNode;
  if (!rows && !positions.error) body = <LoadingSpinner />;
  else if (!rows) {
    body = (
      <div style={{ padding: 24 }}>
        <ErrorBanner message={positions.error ?? ''} onRetry={() => void positions.refresh()} />
      </div>
    );
  } else {
    body = (
      <table ref={tableRef} style={{ tableLayout: 'fixed', width: tableWidth(cols) }}>
        <TableHead cols={cols} table={() => tableRef.current} />
        <tbody>
          {sorted.map(({ row, signal }) => {
            const key = positionKey(row);
            return (
              <tr
                key={key}
                data-position={key}
                onContextMenu={(e) => {
                  if (!isShortOption(row)) return;
                  e.preventDefault();
                  setMenu({ x: e.clientX, y: e.clientY, key });
                }}
              >
                {cols.visibleCols.map((c, i) => (
                  <td key={c.key} style={{ ...tdStyle, paddingLeft: i === 0 ? 24 : 10 }}>
                    {c.key === 'exit' ? (
                      <ExitBadge position={row} signal={signal} onOpen={openPopover} />
                    ) : c.key === 'strategy' ? (
                      <PositionStrategyPicker
                        position={row}
                        strategies={lastBooks.current.filter((b) => b.account === row.account_number)}
                        onAdd={(id) => void membership.onAdd(row, id)}
                        onRemove={(id) => void membership.onRemove(row, id)}
                        onSetPrimary={(id) => void membership.onSetPrimary(row, id)}
                        onUnassign={() => void membership.onUnassign(row)}
                      />
                    ) : (
                      c.cell({ row, signal })
                    )}
                  </td>
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
    );
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <PageHeader title="Exit signals" sub="Open positions of every account, with their exit signals" />
      <div style={{ display: 'flex', gap: 10, padding: '14px 24px' }}>
        {cards.map((key) => (
          <div
            key={key}
            {...{ [DRAG_KEY_ATTR]: key }}
            onPointerDown={(e) => drag.onPointerDown(e, key)}
            onPointerMove={drag.onPointerMove}
            onPointerUp={drag.onPointerUp}
            style={{ display: 'flex', flex: key === 'signals' ? '2 1 0' : '1 1 0', opacity: drag.dragKey === key ? 0.6 : 1, touchAction: 'none' }}
          >
            {card(key)}
          </div>
        ))}
      </div>
      <div ref={scrollRef} data-testid="table-area" style={{ flex: 1, minHeight: 0, overflow: 'auto', borderTop: '1px solid var(--border)' }}>
        {body}
      </div>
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
