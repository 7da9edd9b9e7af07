// Axis and tooltip looks shared by the three charts. Colours of SVG attributes are read from the
// theme at render time (attributes do not take CSS variables); the tooltip box is plain CSS.

import type { CSSProperties } from 'react';
import { readCssVar } from '../../lib/cssVar';

export function axisTick(): { fontSize: number; fill: string } {
  return { fontSize: 10, fill: readCssVar('--text-dim') || '#5a5a8a' };
}

export const tooltipBox: CSSProperties = {
  background: 'var(--bg-surface)',
  border: '1px solid var(--border-muted)',
  borderRadius: 6,
  fontSize: 11,
  padding: '5px 8px',
  color: 'var(--text-body)',
};

export const tooltipLabel: CSSProperties = { color: 'var(--text-muted)', marginBottom: 2 };

/** An id usable inside url(#…): React's ids hold characters that a URL fragment does not. */
export function svgId(reactId: string, name: string): string {
  return `${name}-${reactId.replace(/[^A-Za-z0-9_-]/g, '')}`;
}
