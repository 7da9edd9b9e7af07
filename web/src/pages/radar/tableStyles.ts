// The look the Radar's result tables share.

import type { CSSProperties } from 'react';
import { secondaryButtonStyle } from '../../widgets/ConfirmPopover';

const th: CSSProperties = {
  position: 'sticky',
  top: 0,
  background: 'var(--th-bg)',
  color: 'var(--text-dim)',
  fontSize: 10,
  fontWeight: 600,
  letterSpacing: 0.5,
  textTransform: 'uppercase',
  textAlign: 'left',
  padding: '7px 8px',
  borderBottom: '1px solid var(--border)',
  whiteSpace: 'nowrap',
  userSelect: 'none',
};

export const tableStyles = {
  table: {
    width: '100%',
    borderCollapse: 'collapse',
    fontSize: 12,
    color: 'var(--text-body)',
    fontVariantNumeric: 'tabular-nums',
    background: 'var(--bg-surface)',
  } satisfies CSSProperties,
  th,
  td: { padding: '7px 8px', borderBottom: '1px solid var(--td-border)', whiteSpace: 'nowrap', verticalAlign: 'middle' } satisfies CSSProperties,
  detailTd: { padding: '10px 14px 14px 34px', borderBottom: '1px solid var(--td-border)', background: 'var(--bg-base)', fontSize: 12 } satisfies CSSProperties,
  /** A wide table scrolls sideways inside its own box, not the page. */
  scroller: { overflowX: 'auto', border: '1px solid var(--border)', borderRadius: 8 } satisfies CSSProperties,
  caption: { fontSize: 10, fontWeight: 600, letterSpacing: 0.6, textTransform: 'uppercase', color: 'var(--text-dim)', marginBottom: 6 } satisfies CSSProperties,
  subTable: { borderCollapse: 'collapse', fontSize: 11, width: '100%', fontVariantNumeric: 'tabular-nums' } satisfies CSSProperties,
  subTh: { ...th, position: 'static', background: 'transparent', fontSize: 9, padding: '4px 8px', textTransform: 'none' } satisfies CSSProperties,
  subTd: { padding: '4px 8px', borderBottom: '1px solid var(--td-border)', whiteSpace: 'nowrap' } satisfies CSSProperties,
  quietButton: secondaryButtonStyle,
};
