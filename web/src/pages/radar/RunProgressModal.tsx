import { formatEta } from '../../lib/format';
import { RUN_DIALOG_BUTTON_STYLE, RunDialog, RunLogBox } from '../../widgets/progress/RunDialog';
import { ESTIMATES, runLineColor, type ScreenKind } from './runProgress';
import type { RunSlot } from './useRunSlot';

const SCREEN_NAMES: Record<ScreenKind, string> = {
  put: 'Put Screen',
  cc: 'Covered Call Screen',
  lc: 'Long Call Screen',
};

export interface RunProgressModalProps {
  kind: ScreenKind;
  slot: RunSlot;
  onClose: () => void;
}

/** A screen run's progress and log; it stays open after the run ends, then showing it complete. */
export function RunProgressModal({ kind, slot, onClose }: RunProgressModalProps) {
  const cc = kind === 'cc';
  const shown = slot.lines.slice(cc ? -30 : -35);
  const title = `${SCREEN_NAMES[kind]} ${slot.running ? 'Running' : 'Complete'}`;
  const progress = slot.running ? ESTIMATES[kind](slot.lines) : 1;
  const canStop = kind !== 'cc' && slot.running;

  return (
    <RunDialog title={title} width={cc ? 560 : 580} running={slot.running} elapsed={slot.elapsed} onClose={onClose} testId="run-progress-overlay">
      <div style={{ padding: '0 16px 12px' }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 11, marginBottom: 6 }}>
          <span data-testid="run-progress-percent" style={{ color: 'var(--text-primary)', fontWeight: 600 }}>
            {Math.round(progress * 100)}%
          </span>
          {slot.running && progress > 0.01 && (
            <span style={{ color: 'var(--text-dim)' }}>{formatEta(progress, slot.elapsed, '~10 min')} remaining</span>
          )}
        </div>
        <div style={{ height: 4, borderRadius: 2, background: 'var(--border)', overflow: 'hidden' }}>
          <div
            style={{
              height: '100%',
              width: `${Math.max(2, progress * 100)}%`,
              background: 'var(--color-scan-accent)',
              transition: 'width 1.2s ease',
            }}
          />
        </div>
      </div>

      <RunLogBox lines={shown} height={cc ? 200 : 230} colorOf={(line) => runLineColor(kind, line)} testId="run-progress-log" />

      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '12px 16px 14px' }}>
        <span style={{ flex: 1, fontSize: 11, color: 'var(--text-dim)' }}>Running in background — safe to navigate away</span>
        {canStop && (
          <button
            type="button"
            style={{ ...RUN_DIALOG_BUTTON_STYLE, color: 'var(--color-negative-soft)', border: '1px solid var(--color-negative-soft)' }}
            onClick={() => {
              void slot.stop().then(onClose);
            }}
          >
            Stop
          </button>
        )}
        <button type="button" style={RUN_DIALOG_BUTTON_STYLE} onClick={onClose}>
          Hide
        </button>
      </div>
    </RunDialog>
  );
}
