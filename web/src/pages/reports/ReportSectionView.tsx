import type { KeyboardEvent } from 'react';
import { MarkdownView } from '../../widgets/markdown/MarkdownView';
import { INLINE_MARKDOWN_COMPONENTS, REPORT_MARKDOWN_COMPONENTS, SECTION_BAR_STYLE } from './reportMarkdown';
import { inlineTitleSource, type ReportSection } from './reportRules';

export interface ReportSectionViewProps {
  section: ReportSection;
  folded: boolean;
  onToggle: () => void;
  /** A double click folds or unfolds every section. */
  onToggleAll: () => void;
}

/** One section of a report: its header bar folds the body. */
export function ReportSectionView({ section, folded, onToggle, onToggleAll }: ReportSectionViewProps) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onToggle();
    }
  };
  return (
    <section data-section={section.title}>
      <div
        role="button"
        tabIndex={0}
        aria-expanded={!folded}
        onClick={(e) => {
          // The second click of a double click belongs to the double click.
          if (e.detail <= 1) onToggle();
        }}
        onDoubleClick={() => {
          // Its first click folded this section alone: undone before all turn.
          onToggle();
          onToggleAll();
        }}
        onKeyDown={onKey}
        style={{ ...SECTION_BAR_STYLE, cursor: 'pointer', userSelect: 'none' }}
      >
        <span aria-hidden="true" style={{ display: 'inline-block', transition: 'transform 0.15s', transform: folded ? 'none' : 'rotate(90deg)', color: 'var(--text-dim)' }}>
          ▸
        </span>
        <MarkdownView content={inlineTitleSource(section.title)} components={INLINE_MARKDOWN_COMPONENTS} />
      </div>
      {!folded && (
        <div style={{ padding: '0 2px' }}>
          <MarkdownView content={section.body} components={REPORT_MARKDOWN_COMPONENTS} />
        </div>
      )}
    </section>
  );
}
