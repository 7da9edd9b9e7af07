import type { MouseEvent } from 'react';
import { useTooltip } from '../../widgets/Tooltip';
import { PersonaBadge } from './PersonaBadge';
import { formatFileSize, formatReportTime, reportTitle, type ReportEntry } from './reportRules';

export interface ReportListItemProps {
  report: ReportEntry;
  open: boolean;
  deleting: boolean;
  onSelect: () => void;
  onDelete: (button: HTMLElement) => void;
}

/** One report of the list: badge, title, time and size; "✕" asks to delete it. */
export function ReportListItem({ report, open, deleting, onSelect, onDelete }: ReportListItemProps) {
  const deleteTip = useTooltip('Delete');
  const title = reportTitle(report);
  return (
    <div
      role="option"
      aria-selected={open}
      data-report={report.filename}
      onClick={onSelect}
      style={{
        position: 'relative',
        padding: '9px 12px 9px 14px',
        cursor: 'pointer',
        borderBottom: '1px solid var(--border)',
        background: open ? 'var(--accent-bg)' : undefined,
        boxShadow: open ? 'inset 2px 0 0 var(--accent)' : undefined,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 4 }}>
        <PersonaBadge agent={report.agent} />
        <span style={{ flex: 1 }} />
        <button
          type="button"
          aria-label={`Delete ${title}`}
          {...deleteTip}
          disabled={deleting}
          onClick={(e: MouseEvent<HTMLButtonElement>) => {
            e.stopPropagation();
            onDelete(e.currentTarget);
          }}
          style={{ background: 'transparent', border: 'none', color: 'var(--text-faint)', fontSize: 11, cursor: 'pointer', padding: '0 2px' }}
        >
          {deleting ? '…' : '✕'}
        </button>
      </div>
      <div style={{ fontSize: 12.5, fontWeight: 600, color: open ? 'var(--text-primary)' : 'var(--text-body)', overflowWrap: 'anywhere' }}>{title}</div>
      <div style={{ marginTop: 2, fontSize: 11, color: 'var(--text-dim)' }}>
        {formatReportTime(report.modified)} · {formatFileSize(report.size)}
      </div>
    </div>
  );
}
