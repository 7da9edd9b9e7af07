import { useEffect, useRef, type CSSProperties } from 'react';
import { formatElapsed, formatEta } from '../../lib/format';
import { MONO } from './ReportCode';
import { briefBarPercent, briefLineColor, briefProgress } from './reportRules';

export interface BriefProgressModalProps {
  running: boolean;
  lines: string[];
  elapsed: number;
  /** The backdrop, "×" and "Hide" close it; the run goes on. */
  onClose: () => void;
}

const hideButton: CSSProperties = {
  background: 'transparent',
  border: '1px solid var(--border-muted)',
  color: 'var(--text-muted)',
  borderRadius: 5,
  padding: '4px 12px',
  fontSize: 11,
  cursor: 'pointer',
};

/** The desk brief's progress and the last lines of its log. */
export function BriefProgressModal({ running, lines, elapsed, onClose }: BriefProgressModalProps) {
  const logRef = useRef<HTMLDivElement>(null);
  const shown = lines.slice(-20);
  const progress = running ? briefProgress(lines, elapsed) : 1;
  const title = running ? 'Portfolio Report Generating' : 'Portfolio Report Complete';

  useEffect(() => {
    const box = logRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [lines]);

  return (
    <div
      data-testid="brief-progress-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      style={{ position: 'fixed', inset: 0, zIndex: 3000, background: 'rgba(0, 0, 0, 0.72)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        style={{
          width: 520,
          maxWidth: '95vw',
          maxHeight: '95vh',
          overflowY: 'auto',
          background: 'var(--bg-surface)',
          border: '1px solid var(--border-muted)',
          borderRadius: 10,
          boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
          color: 'var(--text-body)',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '14px 16px 10px' }}>
          <span
            aria-hidden="true"
            style={{
              width: 9,
              height: 9,
              borderRadius: '50%',
              flexShrink: 0,
              background: running ? 'var(--color-positive)' : 'var(--text-faint)',
              boxShadow: running ? '0 0 8px var(--color-positive)' : undefined,
              animation: running ? 'pulse 1.4s ease-in-out infinite' : undefined,
            }}
          />
          <h2 style={{ margin: 0, flex: 1, minWidth: 0, fontSize: 14, fontWeight: 600, color: 'var(--text-primary)' }}>{title}</h2>
          <span style={{ fontSize: 11, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>{formatElapsed(elapsed)} elapsed</span>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            style={{ background: 'transparent', border: 'none', color: 'var(--text-dim)', fontSize: 18, lineHeight: 1, cursor: 'pointer' }}
          >
            ×
          </button>
        </div>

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

        <div
          ref={logRef}
          data-testid="brief-progress-log"
          style={{
            margin: '0 16px',
            height: 180,
            overflowY: 'auto',
            background: 'var(--bg-base)',
            border: '1px solid var(--border)',
            borderRadius: 6,
            padding: '8px 10px',
            fontFamily: MONO,
            fontSize: 11,
            lineHeight: 1.5,
            whiteSpace: 'pre-wrap',
            wordBreak: 'break-word',
          }}
        >
          {shown.length === 0 ? (
            <div style={{ color: 'var(--text-dim)' }}>Waiting for output…</div>
          ) : (
            shown.map((line, i) => (
              <div key={i} style={{ color: briefLineColor(line) }}>
                {line === '' ? '\u00a0' : line}
              </div>
            ))
          )}
        </div>

        <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '12px 16px 14px' }}>
          <span style={{ flex: 1, fontSize: 11, color: 'var(--text-dim)' }}>New reports appear in this list when complete</span>
          <button type="button" style={hideButton} onClick={onClose}>
            Hide
          </button>
        </div>
      </div>
    </div>
  );
}
