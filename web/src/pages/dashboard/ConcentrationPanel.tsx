import { OTHER_SLICE, type ConcentrationSlice } from './figures';
import { Donut, DonutLegend } from './Donut';
import { EmptyText, PanelCaption, panelStyle } from './panelStyles';

export const CONCENTRATION_COLORS = ['#6366f1', '#22c55e', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#ec4899', '#84cc16', '#f97316', '#14b8a6'];

/** Capital per underlying; a click on a named slice or row sets or clears the sidebar's symbol. */
export function ConcentrationPanel({ slices, underlying, onSymbol }: { slices: readonly ConcentrationSlice[]; underlying: string | null; onSymbol: (symbol: string) => void }) {
  const opacityOf = (name: string, legend: boolean) => (!underlying ? (legend ? 1 : 0.85) : name === underlying ? 1 : legend ? 0.35 : 0.2);
  const colored = slices.map((s, i) => ({ ...s, color: CONCENTRATION_COLORS[i % CONCENTRATION_COLORS.length]! }));
  const pick = (key: string) => {
    if (key !== OTHER_SLICE) onSymbol(key);
  };
  return (
    <section data-testid="concentration" style={{ ...panelStyle, flex: '1 1 260px' }}>
      <PanelCaption text="CONCENTRATION" />
      {colored.length === 0 ? (
        <EmptyText>No positions in this sector</EmptyText>
      ) : (
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <Donut label="Concentration" slices={colored.map((s) => ({ key: s.name, value: s.value, color: s.color, opacity: opacityOf(s.name, false) }))} onSlice={pick} />
          <DonutLegend
            rows={colored.map((s) => ({
              key: s.name,
              label: s.name,
              value: `${s.pct.toFixed(1)}%`,
              color: s.color,
              opacity: opacityOf(s.name, true),
              clickable: s.name !== OTHER_SLICE,
            }))}
            onRow={pick}
          />
        </div>
      )}
    </section>
  );
}
