import { useRef } from 'react';
import { underlyingTotals, type UnderlyingFilter, type UnderlyingPnl } from '../../lib/performance';
import type { ColumnsState } from '../../widgets/columns/useColumns';
import { FilterPill } from '../../widgets/FilterPill';
import { ColumnsMenu } from '../../widgets/table/ColumnsMenu';
import { TableHead, tableWidth, tdStyle } from '../../widgets/table/TableHead';
import { Panel } from './Panel';
import { TotalRow } from './TotalRow';
import { UNDERLYING_HEADER_TIPS, type UnderlyingColumn } from './underlyingColumns';

const FIRST_INDENT = 16;

export interface UnderlyingSectionProps {
  cols: ColumnsState<UnderlyingColumn>;
  /** The shown rows in the table's order. */
  rows: readonly UnderlyingPnl[];
  filter: UnderlyingFilter;
  onFilter: (f: UnderlyingFilter) => void;
  rates: ReadonlyMap<string, number>;
  onToggleUnderlying: (symbol: string) => void;
}

/** P&L, cost and returns per underlying, with a "Total" row. */
export function UnderlyingSection({ cols, rows, filter, onFilter, rates, onToggleUnderlying }: UnderlyingSectionProps) {
  const tableRef = useRef<HTMLTableElement>(null);
  const totals = underlyingTotals(rows);
  const pill = (f: UnderlyingFilter, label: string) => (
    <FilterPill active={filter === f} onClick={() => onFilter(filter === f ? 'all' : f)}>
      {label}
    </FilterPill>
  );
  return (
    <Panel
      caption="BY UNDERLYING"
      label="By underlying"
      flush
      right={
        <div style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
          {pill('profitable', 'Profitable')}
          {pill('losing', 'Losing')}
          <ColumnsMenu columns={cols.allCols} hidden={cols.hidden} onToggle={cols.toggleCol} />
        </div>
      }
    >
      <div style={{ marginTop: 10, overflowX: 'auto', borderRadius: '0 0 8px 8px' }}>
        {/* Automatic layout: a column keeps its width and grows to a wider figure, never cutting it; the frame scrolls. */}
        <table ref={tableRef} aria-label="By underlying" style={{ tableLayout: 'auto', width: tableWidth(cols) }}>
          <TableHead cols={cols} table={() => tableRef.current} tips={UNDERLYING_HEADER_TIPS} indent={FIRST_INDENT} />
          <tbody>
            {rows.map((row) => (
              <tr key={row.symbol} data-underlying-row={row.symbol}>
                {cols.visibleCols.map((c, i) => (
                  <td key={c.key} style={{ ...tdStyle, paddingLeft: i === 0 ? FIRST_INDENT : 10 }}>
                    {c.cell({ row, rates, onToggleUnderlying })}
                  </td>
                ))}
              </tr>
            ))}
            <TotalRow cols={cols.visibleCols} indent={FIRST_INDENT} cell={(_key, i) => cols.visibleCols[i]!.total?.(totals) ?? '—'} />
          </tbody>
        </table>
      </div>
    </Panel>
  );
}
