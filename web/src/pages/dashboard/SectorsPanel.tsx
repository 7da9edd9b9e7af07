import type { SectorEntry } from './types';
import { Donut, DonutLegend } from './Donut';
import { Chip, PanelCaption, panelStyle } from './panelStyles';

export interface SectorsPanelProps {
  sectors: readonly SectorEntry[];
  /** The chosen sector (page-local), else none. */
  chosen: SectorEntry | null;
  /** The sector drawn opaque: the chosen one, else the sidebar symbol's. */
  highlighted: SectorEntry | null;
  onToggle: (sector: string) => void;
}

/** Open positions by sector; a click chooses or clears a sector, which narrows the page. */
export function SectorsPanel({ sectors, chosen, highlighted, onToggle }: SectorsPanelProps) {
  const opacityOf = (s: SectorEntry, legend: boolean) => (!highlighted || s.sector === highlighted.sector ? 1 : legend ? 0.35 : 0.2);
  return (
    <section data-testid="sectors" style={{ ...panelStyle, flex: '1 1 260px' }}>
      <PanelCaption text="SECTORS">
        {chosen ? (
          <Chip onClick={() => onToggle(chosen.sector)} title="Clear the sector">
            {chosen.label} ×
          </Chip>
        ) : (
          highlighted && <Chip color="var(--color-interest)">{highlighted.label}</Chip>
        )}
      </PanelCaption>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <Donut label="Sectors" slices={sectors.map((s) => ({ key: s.sector, value: s.count, color: s.color, opacity: opacityOf(s, false) }))} onSlice={onToggle} />
        <DonutLegend
          maxHeight={120}
          rows={sectors.map((s) => ({ key: s.sector, label: s.label, value: `${s.pct.toFixed(0)}%`, color: s.color, opacity: opacityOf(s, true), clickable: true }))}
          onRow={onToggle}
        />
      </div>
    </section>
  );
}
