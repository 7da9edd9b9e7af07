import { useState, type ReactNode } from 'react';
import { anchorOf, type PopoverAnchor } from '../../widgets/ConfirmPopover';
import { formatElapsed, tint } from '../../lib/format';
import { RunProgressModal } from './RunProgressModal';
import type { ScreenKind } from './runProgress';
import type { RunSlot } from './useRunSlot';

const PROGRESS_TOOLTIPS: Record<ScreenKind, string> = {
  put: 'View Radar report progress',
  cc: 'View Covered Call Screen progress',
  lc: 'View Long Call Screen progress',
};

export interface RunButtonProps {
  kind: ScreenKind;
  slot: RunSlot;
  disabled?: boolean;
  indicatorColor: string;
  /** The run confirmation, anchored to the button. */
  confirm: (anchor: PopoverAnchor, close: () => void) => ReactNode;
}

/** "↻ Run Scan" with its confirmation; while the screen runs, its running time, which opens the progress. */
export function RunButton({ kind, slot, disabled = false, indicatorColor, confirm }: RunButtonProps) {
  const [anchor, setAnchor] = useState<PopoverAnchor | null>(null);
  const [showProgress, setShowProgress] = useState(false);

  return (
    <>
      {slot.running ? (
        <button
          type="button"
          title={PROGRESS_TOOLTIPS[kind]}
          onClick={() => setShowProgress(true)}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 7,
            background: tint(indicatorColor, 12),
            border: `1px solid ${tint(indicatorColor, 40)}`,
            color: indicatorColor,
            borderRadius: 6,
            padding: '5px 12px',
            fontSize: 12,
            fontWeight: 600,
            cursor: 'pointer',
            whiteSpace: 'nowrap',
          }}
        >
          <span
            aria-hidden="true"
            style={{ width: 7, height: 7, borderRadius: '50%', background: indicatorColor, animation: 'pulse 1.4s ease-in-out infinite' }}
          />
          Running — {formatElapsed(slot.elapsed)}
        </button>
      ) : (
        <button
          type="button"
          disabled={disabled}
          onClick={(e) => setAnchor(anchorOf(e.currentTarget))}
          style={{
            background: tint('var(--color-scan-accent)', 14),
            border: '1px solid color-mix(in srgb, var(--color-scan-accent) 45%, transparent)',
            color: 'var(--color-scan-accent)',
            borderRadius: 6,
            padding: '5px 12px',
            fontSize: 12,
            fontWeight: 600,
            whiteSpace: 'nowrap',
            cursor: disabled ? 'not-allowed' : 'pointer',
            opacity: disabled ? 0.4 : 1,
          }}
        >
          ↻ Run Scan
        </button>
      )}
      {anchor && !slot.running && confirm(anchor, () => setAnchor(null))}
      {showProgress && <RunProgressModal kind={kind} slot={slot} onClose={() => setShowProgress(false)} />}
    </>
  );
}
