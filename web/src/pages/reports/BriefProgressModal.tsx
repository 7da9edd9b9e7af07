import { formatEta } from '../../lib/format';
import { RUN_DIALOG_BUTTON_STYLE, RunDialog, RunLogBox } from '../../widgets/progress/RunDialog';
import { briefBarPercent, briefLineColor, briefProgress } from './reportRules';

export interface BriefProgressModalProps {
  running: boolean;
  lines: string[];
  elapsed: number;
  /** The backdrop, "×" and "Hide" close it; the run goes on. */
  onClose: () => void;
}

/** The desk brief's progress and the last lines of its log. */
export function BriefProgressModal({ running, lines, elapsed, onClose }: BriefProgressModalProps) {
  const progress = running ? briefProgress(lines, elapsed) : 1;
  const title = running ? 'Portfolio Report Generating' : 'Portfolio Report Complete';
  return (
    <RunDialog title={title} width={520} running={running} elapsed={elapsed} glow onClose={onClose} testId="brief-progress-backdrop">
      <div style={{ padding: '0 16px 12px' }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 11, marginBottom: 6 }}>
          <span data-testid="brief-progress-percent" style={{ color: 'var(--text-primary)', fontWeight: 600 }}>
            {Math.round(progress * 100)}%
          </span>
          {running && progress > 0.01 && <span style={{ color: 'var(--text-dim)' }}>{formatEta(progress, elapsed, '~15s')} remaining</span>}
        </div>
        <div style={{ height: 4, borderRadius: 2, background: 'var(--border)', overflow: 'hidden' }}>
          <div
            style={{
              height: '100%',
              width: `${briefBarPercent(progress, running)}%`,
              background: progress >= 1 ? 'var(--color-positive)' : 'linear-gradient(90deg, var(--accent), var(--accent-lit))',
              transition: 'width 1s ease',
            }}
          />
        </div>
        <div style={{ marginTop: 6, fontSize: 11, color: 'var(--text-dim)' }}>Syncing account data and writing reports</div>
      </div>

      <RunLogBox lines={lines.slice(-20)} height={180} colorOf={briefLineColor} testId="brief-progress-log" />

      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '12px 16px 14px' }}>
        <span style={{ flex: 1, fontSize: 11, color: 'var(--text-dim)' }}>New reports appear in this list when complete</span>
        <button type="button" style={RUN_DIALOG_BUTTON_STYLE} onClick={onClose}>
          Hide
        </button>
      </div>
    </RunDialog>
  );
}
