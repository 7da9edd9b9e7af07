// Looks shared by the sidebar's sections.

import type { CSSProperties } from 'react';
import { tint } from '../../lib/format';

export const sectionStyle: CSSProperties = {
  padding: '10px 12px 6px',
};

export const sectionTitleStyle: CSSProperties = {
  fontSize: 10,
  fontWeight: 700,
  letterSpacing: '0.1em',
  color: 'var(--text-dim)',
  textTransform: 'uppercase',
  margin: '0 0 6px',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'space-between',
};

export const emptyTextStyle: CSSProperties = {
  fontSize: 11,
  color: 'var(--text-dim)',
  lineHeight: 1.45,
  padding: '2px 4px',
};

export function rowStyle(selected: boolean, color = 'var(--accent)'): CSSProperties {
  return {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    minHeight: 26,
    padding: '3px 6px',
    borderRadius: 6,
    cursor: 'pointer',
    userSelect: 'none',
    fontSize: 12,
    color: selected ? 'var(--text-primary)' : 'var(--text-body)',
    background: selected ? tint(color, 14) : 'transparent',
    boxShadow: selected ? `inset 0 0 0 1px ${tint(color, 30)}` : 'none',
  };
}

export const handleStyle: CSSProperties = {
  color: 'var(--text-faint)',
  cursor: 'grab',
  fontSize: 11,
  width: 10,
  flexShrink: 0,
  textAlign: 'center',
};

export const labelStyle: CSSProperties = {
  flex: 1,
  minWidth: 0,
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  whiteSpace: 'nowrap',
};

export const iconButtonStyle: CSSProperties = {
  background: 'transparent',
  border: 'none',
  color: 'var(--text-dim)',
  cursor: 'pointer',
  fontSize: 12,
  lineHeight: 1,
  padding: '2px 3px',
  borderRadius: 4,
  flexShrink: 0,
};

export const inputStyle: CSSProperties = {
  width: '100%',
  minWidth: 0,
  background: 'var(--bg-base)',
  border: '1px solid var(--border-muted)',
  borderRadius: 5,
  color: 'var(--text-primary)',
  fontSize: 12,
  padding: '4px 7px',
  outline: 'none',
  fontFamily: 'inherit',
};

export function badgeStyle(color: string): CSSProperties {
  return {
    fontSize: 9,
    fontWeight: 700,
    letterSpacing: '0.05em',
    padding: '1px 4px',
    borderRadius: 3,
    color,
    background: tint(color, 16),
    flexShrink: 0,
  };
}

/** Floating panels of the sidebar (date range, symbol list): translucent surface, blurred. */
export const floatingPanelStyle: CSSProperties = {
  position: 'fixed',
  zIndex: 2500,
  background: tint('var(--bg-surface)', 92),
  backdropFilter: 'blur(16px)',
  WebkitBackdropFilter: 'blur(16px)',
  border: '1px solid var(--border-muted)',
  borderRadius: 10,
  boxShadow: '0 16px 40px rgba(0, 0, 0, 0.45)',
  color: 'var(--text-body)',
};
