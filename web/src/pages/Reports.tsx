// The reports that the agents and the desk brief write into the sidecar's reports folder: a
// list newest first, a reader that folds each report into sections, delete after a confirmation,
// and a new desk brief run with the user's exit-rule settings.

import { useCallback, useMemo, useState } from 'react';
import { api } from '../api/api';
import { usePolling } from '../api/polling';
import { useAccounts } from '../app/selections/AccountContext';
import { anchorOf, ConfirmPopover, type PopoverAnchor } from '../widgets/ConfirmPopover';
import { PageHeader } from '../widgets/PageHeader';
import { BriefProgressModal } from './reports/BriefProgressModal';
import { GenerateReportPopover } from './reports/GenerateReportPopover';
import { RandomQuote } from './reports/RandomQuote';
import { ReportList } from './reports/ReportList';
import { ReportReader } from './reports/ReportReader';
import { reportTitle, sortReports, type ReportEntry } from './reports/reportRules';
import { RunControls } from './reports/RunControls';
import { useOpenReport } from './reports/useOpenReport';
import { useRunSlot, type RunLog } from './radar/useRunSlot';

const fetchReports = () => api.reports<ReportEntry[]>();
const fetchRunLog = () => api.briefRunLog<RunLog>();

function EmptyReader() {
  const { accounts, loaded } = useAccounts();
  if (loaded && accounts.length === 0) return <RandomQuote />;
  return (
    <div style={{ textAlign: 'center', color: 'var(--text-dim)' }}>
      <div aria-hidden="true" style={{ fontSize: 30, opacity: 0.5, marginBottom: 8 }}>
        ◎
      </div>
      <div style={{ fontSize: 13 }}>Select a report to read it</div>
    </div>
  );
}

export default function ReportsPage() {
  const list = usePolling(fetchReports);
  const reports = useMemo(() => (Array.isArray(list.data) ? sortReports(list.data) : null), [list.data]);
  const open = useOpenReport();
  const [confirm, setConfirm] = useState<{ report: ReportEntry; anchor: PopoverAnchor } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [generateAnchor, setGenerateAnchor] = useState<HTMLElement | null>(null);
  const [progressShown, setProgressShown] = useState(false);
  const refreshList = list.refresh;
  const run = useRunSlot({ log: fetchRunLog, onEnded: () => void refreshList() });

  const remove = useCallback(
    async (report: ReportEntry) => {
      setDeleting(report.filename);
      try {
        await api.deleteReport(report.filename);
        if (open.selected === report.filename) open.close();
        await refreshList();
      } catch {
        // The file stays, and so does the list.
      } finally {
        setDeleting(null);
      }
    },
    [open, refreshList],
  );

  const count = reports?.length ?? 0;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <PageHeader
        title="Reports"
        sub={reports === null ? undefined : `${count} ${count === 1 ? 'report' : 'reports'}`}
        right={
          <RunControls
            running={run.running}
            elapsed={run.elapsed}
            lastCompleted={run.lastCompleted}
            onShowProgress={() => setProgressShown(true)}
            onGenerate={(button) => setGenerateAnchor((a) => (a ? null : button))}
          />
        }
      />
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <ReportList
          reports={reports}
          selected={open.selected}
          deleting={deleting}
          onSelect={open.toggle}
          onDelete={(report, button) => setConfirm({ report, anchor: anchorOf(button) })}
        />
        <section
          aria-label="Report"
          style={{ flex: 1, minWidth: 0, overflowY: 'auto', background: 'var(--bg-surface)', padding: '28px 36px', boxSizing: 'border-box' }}
        >
          {open.selected === null ? (
            <div style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
              <EmptyReader />
            </div>
          ) : open.content === null ? (
            <div style={{ fontSize: 12, color: 'var(--text-dim)' }}>Loading...</div>
          ) : (
            <ReportReader key={open.selected} content={open.content} />
          )}
        </section>
      </div>

      {confirm && (
        <ConfirmPopover
          anchor={confirm.anchor}
          title={`Delete "${reportTitle(confirm.report)}"?`}
          confirmLabel="Delete"
          confirmColor="var(--color-negative-soft)"
          onConfirm={() => void remove(confirm.report)}
          onClose={() => setConfirm(null)}
        />
      )}
      {generateAnchor && (
        <GenerateReportPopover
          anchor={generateAnchor}
          onClose={() => setGenerateAnchor(null)}
          onStarted={(answer) => {
            setGenerateAnchor(null);
            void run.start(() => Promise.resolve(answer));
          }}
        />
      )}
      {progressShown && <BriefProgressModal running={run.running} lines={run.lines} elapsed={run.elapsed} onClose={() => setProgressShown(false)} />}
    </div>
  );
}
