import { useRef, useState } from 'react';
import { usePressOutside } from '../../app/sidebar/usePressOutside';
import { METRIC_CARDS, PERFORMANCE_SECTIONS } from '../../lib/performanceLayout';
import type { ColumnDef } from '../../widgets/columns/columnState';
import { dropMenuStyle } from '../../widgets/table/ColumnsMenu';
import { toolbarButtonStyle } from '../../widgets/table/toolbar';

export interface CustomizeMenuProps {
  hiddenSections: ReadonlySet<string>;
  onToggleSection: (key: string) => void;
  hiddenCards: ReadonlySet<string>;
  onToggleCard: (key: string) => void;
  columns: readonly ColumnDef[];
  hiddenColumns: ReadonlySet<string>;
  onToggleColumn: (key: string) => void;
}

function Group({ title, items, hidden, onToggle }: { title: string; items: ReadonlyArray<{ key: string; label: string }>; hidden: ReadonlySet<string>; onToggle: (key: string) => void }) {
  return (
    <div role="group" aria-label={title} style={{ padding: '4px 0' }}>
      <div style={{ padding: '4px 8px', fontSize: 9, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>{title}</div>
      {items.map((i) => (
        <label key={i.key} style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '3px 8px', fontSize: 12, color: 'var(--text-body)', cursor: 'pointer', whiteSpace: 'nowrap' }}>
          <input type="checkbox" checked={!hidden.has(i.key)} onChange={() => onToggle(i.key)} />
          {i.label}
        </label>
      ))}
    </div>
  );
}

/** "Customize": which sections, metric cards and table columns the page shows. */
export function CustomizeMenu(p: CustomizeMenuProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  usePressOutside(open, [ref], () => setOpen(false));
  return (
    <div ref={ref} style={{ position: 'relative' }}>
      <button type="button" aria-expanded={open} style={toolbarButtonStyle} onClick={() => setOpen((o) => !o)}>
        Customize
      </button>
      {open && (
        <div
          role="dialog"
          aria-label="Customize"
          style={{ ...dropMenuStyle, display: 'flex', gap: 4, maxHeight: 'calc(100vh - 90px)' }}
        >
          <Group title="SECTIONS" items={PERFORMANCE_SECTIONS} hidden={p.hiddenSections} onToggle={p.onToggleSection} />
          <Group title="METRIC CARDS" items={METRIC_CARDS} hidden={p.hiddenCards} onToggle={p.onToggleCard} />
          <Group title="TABLE COLUMNS" items={p.columns} hidden={p.hiddenColumns} onToggle={p.onToggleColumn} />
        </div>
      )}
    </div>
  );
}
