import { formatDay } from '../../lib/format';
import { formatStrike } from '../../lib/numberFormat';
import { useState } from 'react';
import { dollars, known, type CallGroup } from './intelRules';
import { headerCell, table, td } from './styles';

const fixed = (v: number | null | undefined, d: number) => (known(v) ? v.toFixed(d) : '—');

const bit = { whiteSpace: 'nowrap' } as const;

/** One account's covered-call rows: its best row as a line, the others in a table it opens. */
export function CoveredCallGroup({ group }: { group: CallGroup }) {
  const [open, setOpen] = useState(false);
  const [first, ...more] = group.rows;
  if (!first) return null;
  const gap = first.basis_gap_pct;
  const below = Boolean(first.below_basis);
  const toggle = more.length > 0 ? () => setOpen((o) => !o) : undefined;
  return (
    <div data-cc-group={group.name} style={{ padding: '8px 10px', background: 'var(--bg-base)', border: '1px solid var(--border)', borderRadius: 8 }}>
      <div style={{ fontSize: 12, fontWeight: 600, color: 'var(--text-primary)', marginBottom: 4 }}>{group.name}</div>
      <div
        role={toggle ? 'button' : undefined}
        aria-expanded={toggle ? open : undefined}
        onClick={toggle}
        style={{ display: 'flex', flexWrap: 'wrap', gap: '4px 12px', fontSize: 12, color: 'var(--text-body)', cursor: toggle ? 'pointer' : 'default' }}
      >
        <span style={bit}>Strike: {formatStrike(first.strike)}</span>
        <span style={bit}>Exp: {formatDay(first.expiration)}</span>
        <span style={bit}>DTE: {known(first.dte) ? `${first.dte}d` : '—'}</span>
        <span style={bit}>Mid: {dollars(first.mid)}</span>
        <span style={bit}>Yield: {fixed(first.annualized_yield_pct, 1)}% ann.</span>
        <span style={bit}>δ: {fixed(first.delta, 2)}</span>
        {known(gap) && (
          <span style={{ ...bit, color: below ? 'var(--color-warning)' : 'var(--color-positive)' }}>
            {below ? '▼' : '▲'} {gap > 0 ? '+' : ''}
            {gap.toFixed(1)}% vs basis
          </span>
        )}
        <span style={bit}>Score: {fixed(first.score, 1)}</span>
        {known(first.contracts_available) && <span style={bit}>Contracts: {first.contracts_available}</span>}
        {toggle && <span style={{ ...bit, marginLeft: 'auto', color: 'var(--text-dim)' }}>{open ? '▼' : '▶'}</span>}
      </div>
      {open && (
        <table style={{ ...table, marginTop: 8 }}>
          <thead>
            <tr>
              {['#', 'Strike', 'Exp', 'DTE', 'δ', 'Mid', 'Yield', 'Score'].map((h) => (
                <th key={h} style={headerCell(h)}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {more.map((r, i) => (
              <tr key={i}>
                <td style={td}>{known(r.rank) ? r.rank : i + 2}</td>
                <td style={td}>{formatStrike(r.strike)}</td>
                <td style={td}>{formatDay(r.expiration)}</td>
                <td style={td}>{known(r.dte) ? `${r.dte}d` : '—'}</td>
                <td style={td}>{fixed(r.delta, 2)}</td>
                <td style={td}>{dollars(r.mid)}</td>
                <td style={td}>{fixed(r.annualized_yield_pct, 1)}%</td>
                <td style={td}>{fixed(r.score, 1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
