import { useEffect, useState, type CSSProperties } from 'react';
import { formatElapsed, formatTimeAgo, tint } from '../../lib/format';

export interface RunControlsProps {
  running: boolean;
  elapsed: number;
  lastCompleted: string | null;
  onShowProgress: () => void;
  onGenerate: (button: HTMLElement) => void;
}

const button: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 7,
  padding: '5px 12px',
  borderRadius: 6,
  fontSize: 12,
  fontWeight: 600,
  cursor: 'pointer',
  whiteSpace: 'nowrap',
};

/** The header's run state: the last run and "↻ Generate Report", or the run going on. */
export function RunControls({ running, elapsed, lastCompleted, onShowProgress, onGenerate }: RunControlsProps) {
  // Keeps "Last run" current.
  const [, setMinute] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setMinute((m) => m + 1), 60000);
    return () => clearInterval(timer);
  }, []);

  if (running) {
    return (
      <button
        type="button"
        onClick={onShowProgress}
        style={{ ...button, background: tint('var(--color-positive)', 10), border: `1px solid ${tint('var(--color-positive)', 35)}`, color: 'var(--color-positive)' }}
      >
        <span
          aria-hidden="true"
          style={{ width: 7, height: 7, borderRadius: '50%', background: 'var(--color-positive)', animation: 'pulse 1.4s ease-in-out infinite' }}
        />
        Generating — {formatElapsed(elapsed)}
      </button>
    );
  }
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
      {lastCompleted && <span style={{ fontSize: 11, color: 'var(--text-dim)' }}>Last run {formatTimeAgo(lastCompleted)}</span>}
      <button
        type="button"
        onClick={(e) => onGenerate(e.currentTarget)}
        style={{ ...button, background: tint('var(--accent)', 15), border: `1px solid ${tint('var(--accent)', 40)}`, color: 'var(--accent-lit)' }}
      >
        ↻ Generate Report
      </button>
    </div>
  );
}
