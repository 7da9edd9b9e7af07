import { useSettings } from '../../app/settings/SettingsContext';
import { readCssVar, withAlpha } from '../../lib/cssVar';
import { formatDay } from '../../lib/format';
import { formatStrike } from '../../lib/numberFormat';
import { dollars } from '../../lib/suggestions';
import { tradeEventColor, tradeEventLabel, type CycleTrade } from '../../lib/wheelCycles';
import { PnlCell } from '../../widgets/PnlCell';

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const DASH = '—';

const th = { padding: '5px 10px', fontSize: 9, textAlign: 'left', whiteSpace: 'nowrap', background: 'transparent' } as const;
const td = { padding: '5px 10px', fontSize: 11, whiteSpace: 'nowrap', color: 'var(--text-body)', borderBottom: '1px solid var(--border-sub)' } as const;

function EventBadge({ label }: { label: string }) {
  const color = tradeEventColor(label, readCssVar);
  return (
    <span style={{ padding: '1px 7px', borderRadius: 4, fontSize: 10, fontWeight: 700, color, background: withAlpha(color, '18'), whiteSpace: 'nowrap' }}>{label}</span>
  );
}

const isOption = (t: CycleTrade) => (t.instrument_type ?? '').toLowerCase().includes('option');

/** The trades of one cycle's window, each named by what it did in the wheel. */
export function CycleTradesTable({ trades }: { trades: readonly CycleTrade[] }) {
  // The badges read theme colours: a theme or colour change renders them again.
  useSettings();
  return (
    <table aria-label="Cycle trades" style={{ width: '100%', borderCollapse: 'collapse' }}>
      <thead>
        <tr>
          {['Date', 'Type', 'Symbol', 'Strike', 'Expiry', 'Qty', 'Price', 'Net'].map((h) => (
            <th key={h} style={th}>
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {trades.map((t) => (
          <tr key={t.id} data-cycle-trade={t.id}>
            <td style={td}>{formatDay(t.executed_at, '')}</td>
            <td style={td}>
              <EventBadge label={tradeEventLabel(t)} />
            </td>
            <td style={{ ...td, fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace' }}>{(isOption(t) ? t.symbol : t.underlying_symbol) ?? DASH}</td>
            <td style={td}>{formatStrike(t.strike)}</td>
            <td style={td}>{formatDay(t.expiration_date)}</td>
            <td style={td}>{t.quantity ?? DASH}</td>
            <td style={td}>{num(t.fill_price) ? dollars(t.fill_price) : `$${DASH}`}</td>
            <td style={td}>
              <PnlCell value={t.total_value} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
