import type { ReactNode } from 'react';

export const MONO = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

/** Code in a report: inline in the light accent on the elevated surface; inside a block, plain. */
export function ReportCode({ children, block }: { children?: ReactNode; block: boolean }) {
  if (block) return <code style={{ fontFamily: MONO, fontSize: 12, color: 'var(--text-body)' }}>{children}</code>;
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
