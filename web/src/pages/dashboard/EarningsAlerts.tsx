import { tint } from '../../lib/format';
import type { EarningsAlert } from './figures';
import { EmptyText, PanelCaption } from './panelStyles';

export interface EarningsAlertsProps {
  alerts: readonly EarningsAlert[];
  maxDays: number;
  underlying: string | null;
  onSymbol: (symbol: string) => void;
}

/** Held names reporting soon; a click sets or clears the sidebar's symbol. */
export function EarningsAlerts({ alerts, maxDays, underlying, onSymbol }: EarningsAlertsProps) {
  return (
    <>
      <PanelCaption text="EARNINGS ALERTS" />
      {alerts.length === 0 ? (
        <EmptyText>No earnings within {maxDays} days</EmptyText>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 5, maxHeight: 220, overflowY: 'auto' }}>
          {alerts.map((a) => {
            const near = a.days <= 3;
            const chosen = a.symbol === underlying;
            const color = chosen ? 'var(--accent-lit)' : near ? 'var(--color-negative)' : 'var(--color-warning)';
            const base = chosen ? 'var(--accent)' : near ? 'var(--color-negative)' : 'var(--color-warning)';
            return (
              <button
                key={`${a.symbol}:${a.days}`}
                type="button"
                aria-pressed={chosen}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => onSymbol(a.symbol)}
                style={{
                  display: 'flex',
                  justifyContent: 'space-between',
                  alignItems: 'center',
                  gap: 8,
                  padding: '5px 8px',
                  borderRadius: 6,
                  border: `1px solid ${tint(base, 35)}`,
                  background: tint(base, 12),
                  color,
                  fontSize: 12,
                  cursor: 'pointer',
                  textAlign: 'left',
                }}
              >
                <strong>{a.symbol}</strong>
                <span style={{ fontSize: 11, whiteSpace: 'nowrap' }}>
                  {a.days}d{a.timeOfDay ? ` · ${a.timeOfDay}` : ''}
                </span>
              </button>
            );
          })}
        </div>
      )}
    </>
  );
}
