import { useRef, useState } from 'react';
import { usePressOutside } from '../../app/sidebar/usePressOutside';
import { dropMenuStyle } from './ColumnsMenu';
import { toolbarButtonStyle } from './toolbar';

/** One check list of the menu: every member in definition order; ticked = shown. */
export interface CustomizeGroup {
  title: string;
  items: ReadonlyArray<{ key: string; label: string }>;
  hidden: ReadonlySet<string>;
  onToggle: (key: string) => void;
}

export interface CustomizeMenuProps {
  groups: readonly CustomizeGroup[];
  /** Lists side by side (a wide menu) instead of one under another. */
  sideBySide?: boolean;
}

function GroupList({ group }: { group: CustomizeGroup }) {
  return (
    <div role="group" aria-label={group.title} style={{ padding: '4px 0' }}>
      <div style={{ padding: '2px 8px 4px', fontSize: 9, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>{group.title}</div>
      {group.items.map((i) => (
        <label
          key={i.key}
          style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '3px 8px', fontSize: 12, color: 'var(--text-body)', cursor: 'pointer', whiteSpace: 'nowrap' }}
        >
          <input type="checkbox" checked={!group.hidden.has(i.key)} onChange={() => group.onToggle(i.key)} />
          {i.label}
        </label>
      ))}
    </div>
  );
}

/** "Customize": a button that drops check lists of what a page shows; closes on a press outside. */
export function CustomizeMenu({ groups, sideBySide = false }: CustomizeMenuProps) {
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
            ...dropMenuStyle,
            zIndex: 30,
            minWidth: 200,
            maxHeight: 'calc(100vh - 100px)',
            ...(sideBySide ? { display: 'flex', gap: 4 } : {}),
          }}
        >
          {groups.map((g) => (
            <GroupList key={g.title} group={g} />
          ))}
        </div>
      )}
    </div>
  );
}
