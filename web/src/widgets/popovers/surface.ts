// The floating surfaces (popovers and menus) are dark in every theme: inside them the text
// tokens take the dark theme's values, so text stays readable on them in the light theme too.

import { useEffect, useRef, type CSSProperties, type RefObject } from 'react';
import { THEME_TOKENS } from '../../app/theme/tokens';

const TEXT_TOKENS = ['--text-primary', '--text-body', '--text-muted', '--text-dim', '--text-faint', '--border-muted', '--accent-lit'];

export const floatingSurfaceStyle: CSSProperties = {
  ...(Object.fromEntries(TEXT_TOKENS.map((t) => [t, THEME_TOKENS.dark[t]])) as CSSProperties),
  background: 'var(--popover-bg)',
  border: '1px solid var(--popover-border)',
  borderRadius: 8,
  boxShadow: '0 12px 32px rgba(0, 0, 0, 0.45)',
  color: 'var(--text-primary)',
};

/** A menu at a placed point; hidden until it has been measured and placed. */
export function floatingMenuStyle(place: { left: number; top: number } | null): CSSProperties {
  return {
    ...floatingSurfaceStyle,
    position: 'fixed',
    zIndex: 10000,
    left: place?.left ?? 0,
    top: place?.top ?? 0,
    visibility: place ? 'visible' : 'hidden',
    padding: 4,
  };
}

/** Calls `onClose` on a mouse press outside all of `inside` and on Escape. */
export function useDismiss(inside: ReadonlyArray<RefObject<HTMLElement | null>>, onClose: () => void): void {
  const latest = useRef({ inside, onClose });
  useEffect(() => {
    latest.current = { inside, onClose };
  });
  useEffect(() => {
    const onMouseDown = (e: MouseEvent) => {
      const t = e.target instanceof Node ? e.target : null;
      if (t && latest.current.inside.some((r) => r.current?.contains(t))) return;
      latest.current.onClose();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current.onClose();
    };
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, []);
}
