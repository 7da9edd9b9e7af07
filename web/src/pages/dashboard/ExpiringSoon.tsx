import type { PositionRow } from '../../api/positionTypes';
import { formatDay } from '../../lib/format';
import { formatGreek, formatStrike, signedColor, signedMoney } from '../../lib/numberFormat';
import { expiryBadgeColor, isInTheMoney, returnOnPremium } from './figures';
import { PanelCaption, panelStyle } from './panelStyles';

const MAX_ROWS = 6;


function optionText(row: PositionRow): string {
  const kind = row.option_type === 'P' ? 'Put' : row.option_type === 'C' ? 'Call' : null;
  if (!kind || typeof row.strike !== 'number') return '';
  return ` ${kind} ${formatStrike(row.strike)} · ${formatDay(row.expiration_date, '')}`;
}

/** Options about to expire, soonest first; a click sets or clears the sidebar's symbol. */
export function ExpiringSoon({ rows, underlying, onSymbol }: { rows: readonly PositionRow[]; underlying: string | null; onSymbol: (symbol: string) => void }) {
  return (
    <section data-testid="expiring-soon" style={{ ...panelStyle, flex: '1.4 1 320px' }}>
      <PanelCaption text={`EXPIRING SOON — ${rows.length} ${rows.length === 1 ? 'position' : 'positions'}`} />
      <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        {rows.slice(0, MAX_ROWS).map((r, i) => {
          const days = r.current_dte as number;
          const pnl = r.unrealized_pnl;
          const rop = returnOnPremium(r);
          const symbol = r.underlying_symbol ?? r.symbol ?? '';
          return (
            <button
              key={`${r.id ?? r.symbol ?? ''}:${i}`}
              type="button"
              data-expiring={symbol}
              aria-pressed={symbol === underlying}
              onClick={() => onSymbol(symbol)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: '5px 8px',
                borderRadius: 6,
                border: `1px solid ${symbol === underlying ? 'var(--color-selection)' : 'var(--border)'}`,
                background: 'var(--bg-elevated)',
                color: 'var(--text-body)',
                fontSize: 12,
                textAlign: 'left',
                cursor: 'pointer',
                whiteSpace: 'nowrap',
              }}
            >
              <span style={{ flex: 'none', minWidth: 30, padding: '1px 5px', borderRadius: 4, background: expiryBadgeColor(days), color: '#fff', fontSize: 10, fontWeight: 700, textAlign: 'center' }}>
                {days}d
              </span>
              <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis' }}>
                <strong style={{ color: 'var(--text-primary)' }}>{symbol}</strong>
                <span style={{ color: 'var(--text-muted)' }}>{optionText(r)}</span>
              </span>
              {isInTheMoney(r) && <span style={{ fontSize: 10, fontWeight: 700, color: 'var(--color-negative)' }}>ITM</span>}
              {typeof pnl === 'number' && (
                <span style={{ color: signedColor(pnl, 0), fontWeight: 600 }}>{signedMoney(pnl, { decimals: 0 })}</span>
              )}
              {rop !== null && <span style={{ color: 'var(--text-muted)' }}>{`${rop.toFixed(1)}%`}</span>}
              <span style={{ color: 'var(--text-dim)' }}>Δ {formatGreek(r.delta, 2)}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
