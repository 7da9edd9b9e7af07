import type { ReactNode } from 'react';
import type { ColumnDef } from '../../widgets/columns/columnState';
import { tdStyle } from '../../widgets/table/TableHead';

/** The last row of a table: "Total" and the sums, on the elevated surface. */
export function TotalRow({ cols, indent, cell }: { cols: readonly ColumnDef[]; indent: number; cell: (key: string, index: number) => ReactNode }) {
  return (
    <tr data-total-row style={{ background: 'var(--bg-elevated)' }}>
      {cols.map((c, i) => (
        <td key={c.key} style={{ ...tdStyle, paddingLeft: i === 0 ? indent : 10, borderBottom: 'none' }}>
          {cell(c.key, i)}
        </td>
      ))}
    </tr>
  );
}

export const totalLabel = <strong style={{ color: 'var(--text-primary)' }}>Total</strong>;
