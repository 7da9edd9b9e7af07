import { costBasisText, type CostBasisCard } from './figures';
import { PanelCaption, panelStyle } from './panelStyles';

/** Basis per share of every held stock; a click sets or clears the sidebar's symbol. */
export function CostBasisPanel({ cards, underlying, onSymbol }: { cards: readonly CostBasisCard[]; underlying: string | null; onSymbol: (symbol: string) => void }) {
  return (
    <section data-testid="cost-basis" style={panelStyle}>
      <PanelCaption text="COST BASIS" />
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
        {cards.map((c, i) => {
          const chosen = c.symbol === underlying;
          return (
            <button
              key={`${c.symbol}:${i}`}
              type="button"
              aria-pressed={chosen}
              onClick={() => onSymbol(c.symbol)}
              style={{
                minWidth: 130,
                padding: '8px 12px',
                borderRadius: 6,
                border: `1px solid ${chosen ? 'var(--color-selection)' : 'var(--border)'}`,
                background: chosen ? 'color-mix(in srgb, var(--color-selection) 10%, var(--bg-elevated))' : 'var(--bg-elevated)',
                color: 'var(--text-body)',
                textAlign: 'left',
                cursor: 'pointer',
              }}
            >
              <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, fontSize: 12 }}>
                <strong style={{ color: chosen ? 'var(--color-selection)' : 'var(--text-primary)' }}>{c.symbol}</strong>
                <span style={{ color: 'var(--text-dim)', fontSize: 11 }}>{c.shares ?? '—'} shares</span>
              </div>
              <div style={{ marginTop: 4, fontSize: 15, fontWeight: 700, color: c.value === 0 ? 'var(--color-positive)' : 'var(--text-primary)' }}>{costBasisText(c.value)}</div>
              <div style={{ fontSize: 10, color: 'var(--text-dim)' }}>{c.caption}</div>
            </button>
          );
        })}
      </div>
    </section>
  );
}
