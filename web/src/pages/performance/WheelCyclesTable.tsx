import { Fragment, useRef, useState } from 'react';
import { tint } from '../../lib/format';
import { signedAmount } from '../../lib/positionsView';
import { cycleSums, groupCycles, sortCycles, type CompletedCycle } from '../../lib/wheelCycles';
import { useColumns } from '../../widgets/columns/useColumns';
import { PnlCell } from '../../widgets/PnlCell';
import { ColumnsMenu } from '../../widgets/table/ColumnsMenu';
import { FIRST_COLUMN_INDENT, TableHead, tableWidth, tdStyle } from '../../widgets/table/TableHead';
import { useTooltip } from '../../widgets/Tooltip';
import { CYCLE_COLUMNS } from './cycleColumns';
import { CycleTradesTable } from './CycleTradesTable';
import { Panel } from './Panel';
import { TotalRow, totalLabel } from './TotalRow';
import type { CycleTradesEntry } from './useCycleTrades';

export interface WheelCyclesTableProps {
  completed: readonly CompletedCycle[];
  underlying: string | null;
  onToggleUnderlying: (symbol: string) => void;
  trades: ReadonlyMap<number, CycleTradesEntry>;
  loadTrades: (cycleId: number) => void;
}

const symbolButton = { padding: 0, border: 'none', background: 'none', color: 'var(--text-primary)', fontWeight: 700, fontSize: 'inherit', cursor: 'pointer' } as const;

function ExpandButton({ state, onClick }: { state: 'closed' | 'open' | 'loading'; onClick: () => void }) {
  const tip = useTooltip('Show trade history');
  return (
    <button
      type="button"
      {...tip}
      aria-label="Show trade history"
      aria-expanded={state !== 'closed'}
      onClick={onClick}
      style={{ width: 16, padding: 0, marginRight: 6, border: 'none', background: 'none', color: 'var(--text-dim)', fontSize: 9, cursor: 'pointer' }}
    >
      {state === 'loading' ? '…' : state === 'open' ? '▼' : '▶'}
    </button>
  );
}

/** The completed wheel cycles by underlying, each with its trade history on demand. */
export function WheelCyclesTable({ completed, underlying, onToggleUnderlying, trades, loadTrades }: WheelCyclesTableProps) {
  const cols = useColumns(CYCLE_COLUMNS, 'performance-completed-cycles');
  const tableRef = useRef<HTMLTableElement>(null);
  const [open, setOpen] = useState<ReadonlySet<number>>(() => new Set());
  const shown = completed.filter((c) => !underlying || c.underlying_symbol === underlying);
  const sorted = sortCycles(shown, cols.sortKey, cols.sortDir);
  const total = cycleSums(sorted).total;
  const span = cols.visibleCols.length;

  const toggle = (id: number) => {
    const next = new Set(open);
    if (next.has(id)) {
      next.delete(id);
    } else {
      next.add(id);
      loadTrades(id);
    }
    setOpen(next);
  };

  const cycleRow = (c: CompletedCycle) => {
    const entry = trades.get(c.id);
    const isOpen = open.has(c.id);
    const state = !isOpen ? 'closed' : entry?.status === 'loading' ? 'loading' : 'open';
    return (
      <Fragment key={c.id}>
        <tr data-cycle={c.id}>
          {cols.visibleCols.map((col, i) => (
            <td key={col.key} style={{ ...tdStyle, paddingLeft: i === 0 ? FIRST_COLUMN_INDENT : 10 }}>
              {col.key === 'underlying' ? (
                <>
                  <ExpandButton state={state} onClick={() => toggle(c.id)} />
                  <button type="button" style={symbolButton} onClick={() => onToggleUnderlying(c.underlying_symbol)}>
                    {c.underlying_symbol}
                  </button>
                </>
              ) : (
                col.cell(c)
              )}
            </td>
          ))}
        </tr>
        {isOpen && (
          <tr data-cycle-trades={c.id}>
            <td colSpan={span} style={{ padding: '6px 10px 10px 40px', background: 'var(--bg-base)' }}>
              {!entry || entry.status === 'loading' ? (
                <span style={{ fontSize: 11, color: 'var(--text-dim)' }}>Loading trades…</span>
              ) : entry.status === 'loaded' && entry.trades.length > 0 ? (
                <CycleTradesTable trades={entry.trades} />
              ) : (
                <span style={{ fontSize: 11, color: 'var(--text-dim)' }}>No trades found for this cycle window.</span>
              )}
            </td>
          </tr>
        )}
      </Fragment>
    );
  };

  const body = groupCycles(sorted).map((g) => (
    <Fragment key={`g:${g.underlying}`}>
      {g.sums && (
        <tr data-cycle-summary={g.underlying} style={{ background: tint('var(--accent)', 7) }}>
          {cols.visibleCols.map((col, i) => (
            <td key={col.key} style={{ ...tdStyle, paddingLeft: i === 0 ? FIRST_COLUMN_INDENT : 10 }}>
              {col.key === 'underlying' ? (
                <>
                  <button type="button" style={symbolButton} onClick={() => onToggleUnderlying(g.underlying)}>
                    {g.underlying}
                  </button>
                  <span style={{ marginLeft: 6, color: 'var(--text-muted)', fontSize: 11 }}>({g.cycles.length} cycles)</span>
                </>
              ) : (
                (col.summary?.(g.sums!) ?? null)
              )}
            </td>
          ))}
        </tr>
      )}
      {g.cycles.map(cycleRow)}
    </Fragment>
  ));

  return (
    <Panel
      caption="WHEEL CYCLES"
      label="Wheel cycles"
      note={sorted.length > 0 ? `${sorted.length} completed · total ${signedAmount(total)}` : undefined}
      right={<ColumnsMenu columns={cols.allCols} hidden={cols.hidden} onToggle={cols.toggleCol} />}
      flush
    >
      {sorted.length === 0 ? (
        <div style={{ padding: '14px', fontSize: 12, color: 'var(--text-dim)' }}>No completed cycles</div>
      ) : (
        <div style={{ marginTop: 10, overflowX: 'auto', borderRadius: '0 0 8px 8px' }}>
          {/* Automatic layout: a column keeps its width and grows to a wider figure, never cutting it; the frame scrolls. */}
          <table ref={tableRef} aria-label="Wheel cycles" style={{ tableLayout: 'auto', width: tableWidth(cols) }}>
            <TableHead cols={cols} table={() => tableRef.current} />
            <tbody>
              {body}
              <TotalRow
                cols={cols.visibleCols}
                indent={FIRST_COLUMN_INDENT}
                cell={(key, i) => (i === 0 ? totalLabel : key === 'total_return' ? <PnlCell value={total} bold /> : null)}
              />
            </tbody>
          </table>
        </div>
      )}
    </Panel>
  );
}
