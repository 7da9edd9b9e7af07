import type { PositionRow } from '../../api/positionTypes';
import { formatDay } from '../../lib/format';
import { formatGreek, formatStrike } from '../../lib/numberFormat';

const usd2 = (v: number) => v.toFixed(2);
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The short option written against a share row: its strike, expiry, days left, delta, mid and size. */
export function CoveredMatchRow({ option }: { option: PositionRow }) {
  const contracts = Math.abs(option.quantity ?? 0);
  const part = { color: 'var(--text-body)' };
  return (
    <div data-covered-match style={{ display: 'flex', alignItems: 'center', gap: 14, fontSize: 12, color: 'var(--text-muted)', whiteSpace: 'nowrap' }}>
      <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', color: 'var(--text-dim)' }}>
        {option.option_type === 'P' ? 'CURRENT PUT' : 'CURRENT CC'}
      </span>
      {num(option.strike) && (
        <span style={{ color: 'var(--accent-lit)', fontWeight: 700 }}>
          {formatStrike(option.strike)}
          {option.option_type ?? ''}
        </span>
      )}
      {option.expiration_date && <span style={part}>{formatDay(option.expiration_date)}</span>}
      {num(option.current_dte) && <span style={part}>{option.current_dte} DTE</span>}
      {num(option.delta) && <span style={part}>δ {formatGreek(option.delta, 2)}</span>}
      {num(option.current_price) && <span style={part}>Mid ${usd2(option.current_price)}</span>}
      <span style={part}>
        {contracts} {contracts === 1 ? 'contract' : 'contracts'}
      </span>
    </div>
  );
}
