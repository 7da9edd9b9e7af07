import { useEffect, useRef } from 'react';
import { usePressOutside } from '../../app/sidebar/usePressOutside';
import { tint } from '../../lib/format';
import { captionStyle } from './Panel';

export interface StripEntry {
  key: string;
  underlying: string;
  text: string;
  color: string;
}

export interface StripOverlayProps {
  title: string;
  /** The panel's colour, which tints the overlay. */
  color: string;
  entries: readonly StripEntry[];
  onPick: (underlying: string) => void;
  onClose: () => void;
}

/** Every entry of a strip, over its panel: a pick toggles the underlying and closes it. */
export function StripOverlay({ title, color, entries, onPick, onClose }: StripOverlayProps) {
  const ref = useRef<HTMLDivElement>(null);
  usePressOutside(true, [ref], onClose);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  useEffect(() => {
    // A short fade-in; browsers without the animation API show it at once.
    ref.current?.animate?.([{ opacity: 0, transform: 'translateY(-3px)' }, { opacity: 1, transform: 'none' }], { duration: 140, easing: 'ease-out' });
  }, []);

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={title}
      style={{
        position: 'absolute',
        top: 0,
        left: 0,
        right: 0,
        zIndex: 8,
        padding: '12px 14px',
        borderRadius: 8,
        border: `1px solid ${tint(color, 45)}`,
        background: `linear-gradient(${tint(color, 10)}, ${tint(color, 10)}), ${tint('var(--bg-surface)', 82)}`,
        backdropFilter: 'blur(8px)',
        WebkitBackdropFilter: 'blur(8px)',
        boxShadow: '0 12px 30px rgba(0, 0, 0, 0.35)',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', marginBottom: 6 }}>
        <span style={{ ...captionStyle, color }}>{title}</span>
        <span style={{ marginLeft: 'auto', fontSize: 11, color: 'var(--text-muted)' }}>{entries.length}</span>
      </div>
      <div style={{ maxHeight: 240, overflowY: 'auto' }}>
        {entries.map((e) => (
          <button
            key={e.key}
            type="button"
            onClick={() => {
              onPick(e.underlying);
              onClose();
            }}
            style={stripRowStyle}
          >
            <span style={{ color: 'var(--text-body)' }}>{e.underlying}</span>
            <span style={{ color: e.color, fontWeight: 600 }}>{e.text}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

export const stripRowStyle = {
  display: 'flex',
  justifyContent: 'space-between',
  gap: 10,
  width: '100%',
  padding: '4px 4px',
  border: 'none',
  borderRadius: 4,
  background: 'transparent',
  fontSize: 12,
  textAlign: 'left',
  cursor: 'pointer',
} as const;
