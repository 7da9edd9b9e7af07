import { formatDay } from '../../lib/format';
import { formatStrike } from '../../lib/numberFormat';
import { useState } from 'react';
import { moneyness } from '../../lib/moneyness';
import { count, known, nextPutSort, PUT_COLUMNS, sortPuts, type PutSort } from './intelRules';
import { headerCell, table, td } from './styles';
import type { BraskPut } from './types';

const fixed = (v: number | null | undefined, d: number) => (known(v) ? v.toFixed(d) : '—');

/** The put screen's suggested puts, sortable by any column. */
export function PutsTable({ puts, price }: { puts: BraskPut[]; price: number | null | undefined }) {
  const [sort, setSort] = useState<PutSort | null>(null);
  const rows = sortPuts(puts, sort, price);
  return (
    <div style={{ overflowX: 'auto', marginTop: 8 }}>
      <table style={table} data-puts-table="">
        <thead>
          <tr>
            {PUT_COLUMNS.map((c) => (
              <th
                key={c}
                style={{ ...headerCell(c), cursor: 'pointer', userSelect: 'none' }}
                aria-sort={sort?.column === c ? (sort.dir === 'desc' ? 'descending' : 'ascending') : 'none'}
                onClick={() => setSort((s) => nextPutSort(s, c))}
              >
                {c}
                {sort?.column === c ? (sort.dir === 'desc' ? ' ▼' : ' ▲') : ''}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((p, i) => {
            const m = moneyness(price, p.strike_suggested);
            return (
              <tr key={i} style={{ background: i % 2 ? 'var(--bg-base)' : 'transparent' }}>
                <td style={td}>{formatStrike(p.strike_suggested)}</td>
                <td style={td}>{formatDay(p.expiration_suggested)}</td>
                <td style={td}>{known(p.dte_suggested) ? `${p.dte_suggested}d` : '—'}</td>
                <td style={td}>{fixed(p.delta_suggested, 2)}</td>
                <td style={td}>{known(p.premium_suggested) ? `$${p.premium_suggested}` : '—'}</td>
                <td style={td}>{m !== null ? `${m.toFixed(1)}% OTM` : '—'}</td>
                <td style={td}>{known(p.otm_probability) ? `${(p.otm_probability * 100).toFixed(0)}%` : '—'}</td>
                <td style={td}>{count(p.open_interest)}</td>
                <td style={td}>{count(p.option_volume)}</td>
                <td style={td}>{fixed(p.brask_score, 1)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
