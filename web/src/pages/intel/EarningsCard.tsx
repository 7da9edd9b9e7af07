import { formatDay } from '../../lib/format';
import { earningsSessionLabel } from '../../lib/earningsTime';
import { IntelCard } from './IntelCard';
import { dollars, known } from './intelRules';
import { caption, table, td, th } from './styles';
import type { EarningsRow, EarningsSurprise } from './types';

function Surprise({ pct }: { pct: number | null | undefined }) {
  if (!known(pct)) return <>—</>;
  return (
    <span style={{ color: pct > 0 ? 'var(--color-positive-soft)' : 'var(--color-negative-soft)' }}>
      {pct > 0 ? 'BEAT' : 'MISS'} {pct > 0 ? '+' : ''}
      {pct.toFixed(1)}%
    </span>
  );
}

/** The next earnings date and the recent quarters' surprises. */
export function EarningsCard({ earnings, surprises }: { earnings: EarningsRow | null | undefined; surprises: EarningsSurprise[] }) {
  const time = earningsSessionLabel(earnings?.time_of_day);
  return (
    <IntelCard title="Earnings">
      {earnings && (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: '4px 18px', fontSize: 12, color: 'var(--text-body)', marginBottom: surprises.length ? 12 : 0 }}>
          <span>Next Date: {formatDay(earnings.earnings_date)}</span>
          {time && <span>Time: {time}</span>}
          <span>
            Confirmed:{' '}
            {earnings.confirmed ? (
              <span style={{ color: 'var(--color-positive)' }}>Yes</span>
            ) : (
              <span style={{ color: 'var(--color-warning)' }}>Unconfirmed</span>
            )}
          </span>
        </div>
      )}
      {surprises.length > 0 && (
        <>
          <div style={caption}>EPS HISTORY</div>
          <table style={table}>
            <thead>
              <tr>
                <th style={th}>Quarter</th>
                <th style={th}>Estimate</th>
                <th style={th}>Actual</th>
                <th style={th}>Surprise</th>
              </tr>
            </thead>
            <tbody>
              {surprises.map((s, i) => (
                <tr key={`${s.period ?? ''}-${i}`}>
                  <td style={td}>{formatDay(s.period)}</td>
                  <td style={td}>{dollars(s.estimate)}</td>
                  <td style={td}>{dollars(s.actual)}</td>
                  <td style={td}>
                    <Surprise pct={s.surprise_pct} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </IntelCard>
  );
}
