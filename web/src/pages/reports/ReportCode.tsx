import type { ReactNode } from 'react';
import { BLOCK_CODE_STYLE, MONO } from '../../widgets/markdown/MarkdownView';

/** Code in a report: inline in the light accent on the elevated surface; inside a block, plain. */
export function ReportCode({ children, block }: { children?: ReactNode; block: boolean }) {
  if (block) return <code style={BLOCK_CODE_STYLE}>{children}</code>;
  return (
    <code
      style={{
        fontFamily: MONO,
        fontSize: 11,
        color: 'var(--accent-lit)',
        background: 'var(--bg-elevated)',
        padding: '1px 5px',
        borderRadius: 4,
      }}
    >
      {children}
    </code>
  );
}
