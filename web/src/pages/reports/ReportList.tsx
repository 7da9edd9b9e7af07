import { ReportListItem } from './ReportListItem';
import type { ReportEntry } from './reportRules';

export interface ReportListProps {
  reports: ReportEntry[] | null;
  selected: string | null;
  deleting: string | null;
  onSelect: (filename: string) => void;
  onDelete: (report: ReportEntry, button: HTMLElement) => void;
}

const note = { padding: 16, fontSize: 12, color: 'var(--text-dim)' } as const;

/** The reports, newest first. */
export function ReportList({ reports, selected, deleting, onSelect, onDelete }: ReportListProps) {
  return (
    <nav
      aria-label="Reports"
      style={{ width: 300, flexShrink: 0, overflowY: 'auto', borderRight: '1px solid var(--border)', background: 'var(--bg-base)' }}
    >
      {reports === null ? (
        <div style={note}>Loading...</div>
      ) : reports.length === 0 ? (
        <div style={note}>No reports found.</div>
      ) : (
        <div role="listbox" aria-label="Reports">
          {reports.map((r) => (
            <ReportListItem
              key={r.filename}
              report={r}
              open={r.filename === selected}
              deleting={deleting === r.filename}
              onSelect={() => onSelect(r.filename)}
              onDelete={(button) => onDelete(r, button)}
            />
          ))}
        </div>
      )}
    </nav>
  );
}
