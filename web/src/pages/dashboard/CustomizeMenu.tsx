import { useRef, useState } from 'react';
import { usePressOutside } from '../../app/sidebar/usePressOutside';
import { toolbarButtonStyle } from '../../widgets/table/toolbar';
import type { CardDef } from './cardLayout';
import type { CardLayoutState } from './useCardLayout';

export interface CustomizeGroup {
  title: string;
  defs: readonly CardDef[];
  cards: CardLayoutState;
}

/** "Customize": a check list per card group, every member in definition order; ticked = shown. */
export function CustomizeMenu({ groups }: { groups: readonly CustomizeGroup[] }) {
  const [open, setOpen] = useState(false);
  const wrapRef = useRef<HTMLDivElement>(null);

  usePressOutside(open, [wrapRef], () => setOpen(false));

  return (
    <div ref={wrapRef} style={{ position: 'relative' }}>
      <button type="button" aria-expanded={open} style={toolbarButtonStyle} onClick={() => setOpen((o) => !o)}>
        Customize
      </button>
      {open && (
        <div
          role="dialog"
          aria-label="Customize"
          style={{
            position: 'absolute',
            right: 0,
            top: 'calc(100% + 4px)',
            zIndex: 30,
            minWidth: 200,
            maxHeight: 'calc(100vh - 120px)',
            overflowY: 'auto',
            padding: '8px 6px',
            borderRadius: 8,
            border: '1px solid var(--border-muted)',
            background: 'var(--bg-surface)',
            boxShadow: '0 10px 28px rgba(0, 0, 0, 0.35)',
          }}
        >
          {groups.map((g) => (
            <div key={g.title} role="group" aria-label={g.title} style={{ padding: '4px 0' }}>
              <div style={{ padding: '2px 6px 4px', fontSize: 9, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>{g.title}</div>
              {g.defs.map((d) => (
                <label
                  key={d.key}
                  style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 6px', fontSize: 12, color: 'var(--text-body)', cursor: 'pointer', whiteSpace: 'nowrap' }}
                >
                  <input type="checkbox" checked={!g.cards.layout.hidden.includes(d.key)} onChange={() => g.cards.toggle(d.key)} />
                  {d.label}
                </label>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
