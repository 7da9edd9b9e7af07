import { useMemo, type CSSProperties, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { tint } from '../../lib/format';
import { HIGHLIGHT_STYLE } from './highlight';
import { LinkOut, safeUrl } from './links';
import { rehypeDeskMarks } from './rehypeDeskMarks';

export interface MarkdownViewProps {
  content: string;
  /** The roomy style of the help articles; the default is the compact style of chat and briefs. */
  prose?: boolean;
  /** Every case-insensitive, literal occurrence of this text outside code is marked. */
  highlight?: string | null;
  /** Elements drawn in a view's own way, over this view's map; links and pictures keep theirs unless replaced. */
  components?: Components;
}

export const MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

/** The code of a code block. */
export const BLOCK_CODE_STYLE: CSSProperties = { fontFamily: MONO, fontSize: 12, color: 'var(--text-body)' };

/** A table's header cell (its alignment comes from the source). */
export const TABLE_HEAD_CELL_STYLE: CSSProperties = {
  padding: '6px 10px',
  fontSize: 11,
  fontWeight: 600,
  textTransform: 'uppercase',
  letterSpacing: '0.04em',
  color: 'var(--text-dim)',
  background: 'var(--bg-base)',
  borderBottom: '1px solid var(--border)',
  whiteSpace: 'nowrap',
};

/** A table's body cell. */
export const TABLE_CELL_STYLE: CSSProperties = {
  padding: '5px 10px',
  fontSize: 12,
  color: 'var(--text-body)',
  borderTop: '1px solid var(--td-border)',
  whiteSpace: 'nowrap',
};

function headingStyles(prose: boolean): Record<'h1' | 'h2' | 'h3', CSSProperties> {
  return prose
    ? {
        h1: { fontSize: 20, fontWeight: 700, margin: '28px 0 8px', color: 'var(--text-primary)' },
        h2: {
          fontSize: 14,
          fontWeight: 700,
          color: 'var(--accent-lit)',
          margin: '24px 0 8px',
          paddingBottom: 4,
          borderBottom: '1px solid var(--border)',
        },
        h3: { fontSize: 13, fontWeight: 600, margin: '16px 0 6px', color: 'var(--text-primary)' },
      }
    : {
        h1: { fontSize: 14, fontWeight: 700, margin: '8px 0 4px', color: 'var(--text-primary)' },
        h2: { fontSize: 12, fontWeight: 700, margin: '8px 0 4px', color: 'var(--text-primary)' },
        h3: { fontSize: 11, fontWeight: 600, margin: '6px 0 2px', color: 'var(--text-muted)' },
      };
}

function components(prose: boolean): Components {
  const h = headingStyles(prose);
  const bullet: CSSProperties = prose
    ? { color: 'var(--accent)', flexShrink: 0, width: 12 }
    : { color: 'var(--text-dim)', flexShrink: 0, width: 10 };
  const list = (children: ReactNode) => <div style={{ margin: prose ? '8px 0' : '2px 0' }}>{children}</div>;
  return {
    p: ({ children }) => <div style={{ margin: prose ? '8px 0' : '2px 0' }}>{children}</div>,
    h1: ({ children }) => <div role="heading" aria-level={1} style={h.h1}>{children}</div>,
    h2: ({ children }) => <div role="heading" aria-level={2} style={h.h2}>{children}</div>,
    h3: ({ children }) => <div role="heading" aria-level={3} style={h.h3}>{children}</div>,
    h4: ({ children }) => <div role="heading" aria-level={4} style={h.h3}>{children}</div>,
    h5: ({ children }) => <div role="heading" aria-level={5} style={h.h3}>{children}</div>,
    h6: ({ children }) => <div role="heading" aria-level={6} style={h.h3}>{children}</div>,
    // Numbered or not, a list shows bullets.
    ul: ({ children }) => list(children),
    ol: ({ children }) => list(children),
    li: ({ children, className }) => (
      <div role="listitem" style={{ display: 'flex', gap: prose ? 8 : 6, margin: prose ? '4px 0' : '1px 0' }}>
        {className?.includes('task-list-item') ? null : (
          <span aria-hidden="true" style={bullet}>
            •
          </span>
        )}
        <div style={{ minWidth: 0, flex: 1 }}>{children}</div>
      </div>
    ),
    input: ({ checked }) => (
      <input type="checkbox" checked={Boolean(checked)} disabled readOnly style={{ margin: '0 6px 0 0', verticalAlign: 'middle' }} />
    ),
    pre: ({ children }) => (
      <pre
        style={{
          margin: prose ? '10px 0' : '6px 0',
          padding: 12,
          background: 'var(--bg-base)',
          border: '1px solid var(--border)',
          borderRadius: 6,
          overflowX: 'auto',
        }}
      >
        {children}
      </pre>
    ),
    code: (props) => {
      const block = (props as Record<string, unknown>)['data-block'] === 'true';
      if (block) return <code style={BLOCK_CODE_STYLE}>{props.children}</code>;
      return (
        <code
          style={{
            fontFamily: MONO,
            fontSize: 11,
            color: 'var(--color-roll)',
            background: 'var(--bg-elevated)',
            padding: '1px 5px',
            borderRadius: 4,
          }}
        >
          {props.children}
        </code>
      );
    },
    a: ({ href, children }) => <LinkOut href={href}>{children}</LinkOut>,
    // Pictures are never fetched: shown as a link to the picture.
    img: ({ src, alt }) => {
      const label = alt && alt.trim() !== '' ? alt : typeof src === 'string' ? src : 'image';
      return <LinkOut href={src}>{`🖼 ${label}`}</LinkOut>;
    },
    hr: () => <hr style={{ border: 'none', borderTop: '1px solid var(--border-muted)', margin: prose ? '28px 0' : '18px 0' }} />,
    blockquote: ({ children }) => (
      <blockquote
        style={
          prose
            ? {
                margin: '12px 0',
                padding: '6px 14px',
                background: tint('var(--accent)', 8),
                border: `1px solid ${tint('var(--accent)', 25)}`,
                borderLeft: '3px solid var(--accent)',
                borderRadius: '0 6px 6px 0',
                color: 'var(--text-body)',
              }
            : { margin: '4px 0', padding: '0 10px', borderLeft: `3px solid ${tint('var(--accent)', 35)}`, color: 'var(--text-muted)' }
        }
      >
        {children}
      </blockquote>
    ),
    table: ({ children }) => (
      <div style={{ margin: prose ? '12px 0' : '6px 0', border: '1px solid var(--border)', borderRadius: 6, overflowX: 'auto' }}>
        <table style={{ borderCollapse: 'collapse', width: '100%' }}>{children}</table>
      </div>
    ),
    th: ({ children, style }) => <th style={{ ...TABLE_HEAD_CELL_STYLE, textAlign: style?.textAlign ?? 'left' }}>{children}</th>,
    td: ({ children, style }) => <td style={{ ...TABLE_CELL_STYLE, textAlign: style?.textAlign ?? 'left' }}>{children}</td>,
    mark: ({ children }) => <mark style={HIGHLIGHT_STYLE}>{children}</mark>,
  };
}

// Only absolute addresses of the link schemes survive; anything else renders as plain text.
const urlTransform = (url: string) => safeUrl(url);

/** The assistant's answers, the fundamentals brief and the help articles, in the page's styles. */
export function MarkdownView({ content, prose = false, highlight, components: own }: MarkdownViewProps) {
  const mapped = useMemo(() => ({ ...components(prose), ...own }), [prose, own]);
  const query = (highlight ?? '').trim();
  const rehypePlugins = useMemo(() => [[rehypeDeskMarks, { highlight: query }] as [typeof rehypeDeskMarks, { highlight: string }]], [query]);
  return (
    <div
      className="markdown-view"
      style={{ fontSize: prose ? 13.5 : 12.5, lineHeight: prose ? 1.7 : 1.55, color: 'var(--text-body)', overflowWrap: 'anywhere', minWidth: 0 }}
    >
      <Markdown remarkPlugins={[remarkGfm]} rehypePlugins={rehypePlugins} components={mapped} urlTransform={urlTransform}>
        {content}
      </Markdown>
    </div>
  );
}

export default MarkdownView;
