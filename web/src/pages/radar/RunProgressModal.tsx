import { useEffect, useRef, type CSSProperties } from 'react';
import { formatElapsed, formatEta } from '../../lib/format';
import { ESTIMATES, runLineColor, type ScreenKind } from './runProgress';
import type { RunSlot } from './useRunSlot';

const SCREEN_NAMES: Record<ScreenKind, string> = {
  put: 'Put Screen',
  cc: 'Covered Call Screen',
  lc: 'Long Call Screen',
};

const overlayStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  zIndex: 3000,
  background: 'rgba(0, 0, 0, 0.72)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};

const footerButton: CSSProperties = {
  background: 'transparent',
  border: '1px solid var(--border-muted)',
  color: 'var(--text-muted)',
  borderRadius: 5,
  padding: '4px 12px',
  fontSize: 11,
  cursor: 'pointer',
};

export interface RunProgressModalProps {
  kind: ScreenKind;
  slot: RunSlot;
  onClose: () => void;
}

/** A screen run's progress and log; it stays open after the run ends, then showing it complete. */
export function RunProgressModal({ kind, slot, onClose }: RunProgressModalProps) {
  const logRef = useRef<HTMLDivElement>(null);
  const cc = kind === 'cc';
  const shown = slot.lines.slice(cc ? -30 : -35);

  useEffect(() => {
    const box = logRef.current;
    if (!box) return;
    if (typeof box.scrollTo === 'function') box.scrollTo({ top: box.scrollHeight, behavior: 'smooth' });
    else box.scrollTop = box.scrollHeight;
  }, [slot.lines]);

  const title = `${SCREEN_NAMES[kind]} ${slot.running ? 'Running' : 'Complete'}`;
  const progress = slot.running ? ESTIMATES[kind](slot.lines) : 1;
  const canStop = kind !== 'cc' && slot.running;

  return (
    <div
      style={overlayStyle}
      data-testid="run-progress-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        style={{
          width: cc ? 560 : 580,
          maxWidth: '95vw',
          background: 'var(--bg-surface)',
          border: '1px solid var(--border-muted)',
          borderRadius: 10,
          boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
          color: 'var(--text-body)',
          overflow: 'hidden',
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
              background: slot.running ? 'var(--color-positive)' : 'var(--text-faint)',
              animation: slot.running ? 'pulse 1.4s ease-in-out infinite' : undefined,
            }}
          />
          <h2 style={{ margin: 0, flex: 1, minWidth: 0, fontSize: 14, fontWeight: 600, color: 'var(--text-primary)' }}>{title}</h2>
          <span style={{ fontSize: 11, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>{formatElapsed(slot.elapsed)} elapsed</span>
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

        <div
          ref={logRef}
          data-testid="run-progress-log"
          style={{
            margin: '0 16px',
            height: cc ? 200 : 230,
            overflowY: 'auto',
            background: 'var(--bg-base)',
            border: '1px solid var(--border)',
            borderRadius: 6,
            padding: '8px 10px',
            fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace',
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
              <div key={i} style={{ color: runLineColor(kind, line) }}>
                {line === '' ? '\u00a0' : line}
              </div>
            ))
          )}
        </div>

        <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '12px 16px 14px' }}>
          <span style={{ flex: 1, fontSize: 11, color: 'var(--text-dim)' }}>Running in background — safe to navigate away</span>
          {canStop && (
            <button
              type="button"
              style={{ ...footerButton, color: 'var(--color-negative-soft)', border: '1px solid var(--color-negative-soft)' }}
              onClick={() => {
                void slot.stop().then(onClose);
              }}
            >
              Stop
            </button>
          )}
          <button type="button" style={footerButton} onClick={onClose}>
            Hide
          </button>
        </div>
      </div>
    </div>
  );
}
