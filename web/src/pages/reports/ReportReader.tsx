import { useMemo, useState, type CSSProperties } from 'react';
import { MarkdownView } from '../../widgets/markdown/MarkdownView';
import { REPORT_MARKDOWN_COMPONENTS } from './reportMarkdown';
import { splitReportSections } from './reportRules';
import { ReportSectionView } from './ReportSectionView';

const foldAllButton: CSSProperties = {
  background: 'transparent',
  border: '1px solid var(--border-muted)',
  color: 'var(--text-muted)',
  borderRadius: 5,
  padding: '3px 10px',
  fontSize: 11,
  cursor: 'pointer',
};

/** An open report, folded into its sections; all open at first (the reader is made anew per report). */
export function ReportReader({ content }: { content: string }) {
  const split = useMemo(() => splitReportSections(content), [content]);
  const [folded, setFolded] = useState<ReadonlySet<number>>(() => new Set());
  const count = split.sections.length;
  const allFolded = count > 0 && folded.size === count;
  const toggleAll = () => setFolded((f) => (f.size === count ? new Set() : new Set(split.sections.map((_, i) => i))));
  const toggle = (i: number) =>
    setFolded((f) => {
      const next = new Set(f);
      if (!next.delete(i)) next.add(i);
      return next;
    });

  return (
    <article data-testid="report-reader">
      {split.preamble.trim() !== '' && <MarkdownView content={split.preamble} components={REPORT_MARKDOWN_COMPONENTS} />}
      {count > 1 && (
        <div style={{ display: 'flex', justifyContent: 'flex-end', margin: '4px 0' }}>
          <button type="button" style={foldAllButton} onClick={toggleAll}>
            {allFolded ? 'Expand all' : 'Collapse all'}
          </button>
        </div>
      )}
      {split.sections.map((section, i) => (
        <ReportSectionView key={i} section={section} folded={folded.has(i)} onToggle={() => toggle(i)} onToggleAll={toggleAll} />
      ))}
    </article>
  );
}
