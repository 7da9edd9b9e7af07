// How a report's Markdown is drawn: the reader's own headings, paragraphs, inline code, quotes
// and the sortable, coloured tables. Lists, rules, code blocks, links and pictures are the
// Markdown view's own (its links and pictures are the safe ones).

import type { CSSProperties } from 'react';
import type { Components } from 'react-markdown';
import { tint } from '../../lib/format';
import { ReportCode } from './ReportCode';
import { ReportCell, ReportHeaderCell, ReportTable, ReportTableBody } from './ReportTable';

/** The bar of a level-2 heading: a report's section header looks like this. */
export const SECTION_BAR_STYLE: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 8,
  width: '100%',
  boxSizing: 'border-box',
  margin: '14px 0 8px',
  padding: '7px 12px',
  background: 'var(--bg-elevated)',
  border: '1px solid var(--border)',
  borderRadius: 6,
  color: 'var(--text-primary)',
  fontSize: 12,
  fontWeight: 700,
  letterSpacing: '0.05em',
  textTransform: 'uppercase',
};

export const REPORT_MARKDOWN_COMPONENTS: Components = {
  p: ({ children }) => <div style={{ margin: '0 0 8px' }}>{children}</div>,
  h1: ({ children }) => (
    <div role="heading" aria-level={1} style={{ fontSize: 18, fontWeight: 800, margin: '4px 0 10px', color: 'var(--text-primary)' }}>
      {children}
    </div>
  ),
  h2: ({ children }) => (
    <div role="heading" aria-level={2} style={SECTION_BAR_STYLE}>
      {children}
    </div>
  ),
  h3: ({ children }) => (
    <div role="heading" aria-level={3} style={{ fontSize: 12, fontWeight: 700, margin: '10px 0 4px', color: 'var(--text-muted)' }}>
      {children}
    </div>
  ),
  blockquote: ({ children }) => (
    <blockquote
      style={{
        margin: '8px 0',
        padding: '6px 12px',
        background: tint('var(--accent)', 8),
        borderLeft: '3px solid var(--accent)',
        borderRadius: '0 6px 6px 0',
        color: 'var(--text-body)',
      }}
    >
      {children}
    </blockquote>
  ),
  code: (props) => <ReportCode block={(props as Record<string, unknown>)['data-block'] === 'true'}>{props.children}</ReportCode>,
  table: ReportTable,
  tbody: ReportTableBody,
  th: ReportHeaderCell,
  td: ReportCell,
};

/** A section title: inline Markdown, no paragraph block around it. */
export const INLINE_MARKDOWN_COMPONENTS: Components = {
  p: ({ children }) => <span>{children}</span>,
};
