import type { CSSProperties, ReactNode } from 'react';

export const captionStyle: CSSProperties = {
  fontSize: 10,
  fontWeight: 700,
  letterSpacing: '0.1em',
  color: 'var(--text-dim)',
  whiteSpace: 'nowrap',
};

export const panelStyle: CSSProperties = {
  background: 'var(--bg-surface)',
  border: '1px solid var(--border)',
  borderRadius: 8,
  padding: '12px 14px',
  minWidth: 0,
  // A section scrolled into view stops below the page's sticky header.
  scrollMarginTop: 76,
};

export interface PanelProps {
  /** The caption text, or an element in its place (a button that opens a list). */
  caption: ReactNode;
  /** Beside the caption: counts, totals. */
  note?: ReactNode;
  /** At the right end of the caption row: filters, menus. */
  right?: ReactNode;
  children?: ReactNode;
  style?: CSSProperties;
  label?: string;
  /** The content runs to the card's edges (tables); the caption row keeps its inset. */
  flush?: boolean;
}

/** One card of the Performance page: a caption row over its content. */
export function Panel({ caption, note, right, children, style, label, flush }: PanelProps) {
  return (
    <section aria-label={label} style={{ ...panelStyle, ...(flush ? { padding: '12px 0 0' } : {}), ...style }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, minHeight: 22, flexWrap: 'wrap', rowGap: 6, padding: flush ? '0 14px' : undefined }}>
        {typeof caption === 'string' ? <span style={captionStyle}>{caption}</span> : caption}
        {note !== undefined && note !== null && <span style={{ fontSize: 11, color: 'var(--text-muted)', whiteSpace: 'nowrap' }}>{note}</span>}
        {right !== undefined && right !== null && (
          <div style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 4, flexWrap: 'wrap' }}>{right}</div>
        )}
      </div>
      {children}
    </section>
  );
}
