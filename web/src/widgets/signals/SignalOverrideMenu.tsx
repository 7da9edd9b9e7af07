import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { withAlpha } from '../../lib/cssVar';
import { SIGNAL_LABELS, signalColor, type SignalLabel } from '../../lib/exitSignal';
import { pageZoom } from '../ConfirmPopover';
import { menuAtPointer } from '../popovers/popoverPlacement';
import { floatingMenuStyle, useDismiss } from '../popovers/surface';

export interface SignalOverrideMenuProps {
  /** The pointer, in window coordinates. */
  x: number;
  y: number;
  currentOverride?: SignalLabel | null;
  onSet: (label: SignalLabel) => void;
  onClear: () => void;
  onClose: () => void;
}

const rule: CSSProperties = { height: 1, margin: '4px 0', background: 'var(--popover-border)' };

function itemStyle(active: boolean, color: string): CSSProperties {
  return {
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    width: '100%',
    padding: '6px 10px',
    border: 'none',
    borderRadius: 5,
    background: active ? withAlpha(color, '18') : 'transparent',
    color: active ? color : 'var(--text-body)',
    fontWeight: active ? 700 : 500,
    fontSize: 12,
    textAlign: 'left',
    cursor: 'pointer',
  };
}

/** The right-click menu that pins a label on a row, or gives it back to the rule. */
export function SignalOverrideMenu({ x, y, currentOverride, onSet, onClear, onClose }: SignalOverrideMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const r = box.getBoundingClientRect();
    setPlace(menuAtPointer(x, y, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }, pageZoom()));
  }, [x, y, currentOverride]);

  useDismiss([ref], onClose);

  const style: CSSProperties = { ...floatingMenuStyle(place), minWidth: 200 };
  return createPortal(
    <div ref={ref} role="menu" aria-label="Override exit signal" style={style} onContextMenu={(e) => e.preventDefault()}>
      <div style={{ padding: '6px 10px 4px', fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', color: 'var(--text-dim)' }}>
        OVERRIDE EXIT SIGNAL
      </div>
      <div style={rule} />
      {SIGNAL_LABELS.map((label) => {
        const color = signalColor(label) || 'var(--text-muted)';
        const active = currentOverride === label;
        return (
          <button
            key={label}
            type="button"
            role="menuitem"
            style={itemStyle(active, color)}
            onClick={() => {
              onSet(label);
              onCloseRef.current();
            }}
          >
            <span style={{ width: 6, height: 6, borderRadius: '50%', background: color, flex: 'none' }} />
            <span style={{ flex: 1 }}>{label}</span>
            {active && <span aria-label="current">✓</span>}
          </button>
        );
      })}
      {currentOverride && (
        <>
          <div style={rule} />
          <button
            type="button"
            role="menuitem"
            style={itemStyle(false, '')}
            onClick={() => {
              onClear();
              onCloseRef.current();
            }}
          >
            <span style={{ width: 6, flex: 'none' }} />
            Auto (computed)
          </button>
        </>
      )}
    </div>,
    document.body,
  );
}
