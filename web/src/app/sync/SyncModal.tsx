import { useEffect, useRef, type CSSProperties } from 'react';
import { formatElapsed, formatEta, tint } from '../../lib/format';
import { useSync } from './SyncContext';
import { estimateSyncProgress, lastSyncFailure, plural, syncBrokerName } from './syncProgress';

const SHOWN_LINES = 20;

const overlayStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  zIndex: 3000,
  background: 'rgba(0, 0, 0, 0.55)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: 20,
};

const cardStyle: CSSProperties = {
  width: 560,
  maxWidth: '100%',
  maxHeight: '100%',
  display: 'flex',
  flexDirection: 'column',
  background: 'var(--bg-surface)',
  border: '1px solid var(--border-muted)',
  borderRadius: 10,
  boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
  color: 'var(--text-body)',
  overflow: 'hidden',
};

const closeStyle: CSSProperties = {
  background: 'transparent',
  border: 'none',
  color: 'var(--text-dim)',
  fontSize: 18,
  lineHeight: 1,
  cursor: 'pointer',
  padding: '2px 4px',
};

function lineColor(line: string): string {
  if (line.includes('ERROR')) return 'var(--color-negative-soft)';
  if (line.includes('WARNING')) return 'var(--color-warning)';
  if (line.includes('→ Complete') || line.includes('→ Done')) return 'var(--color-positive-soft)';
  return 'var(--text-muted)';
}

/** The sync's progress and log over the whole window; a click beside the card closes it. */
export function SyncModal() {
  const { showSyncModal, setShowSyncModal, syncing, syncError, syncStatus, syncLog, syncElapsed } = useSync();
  const logRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const box = logRef.current;
    if (!box) return;
    if (typeof box.scrollTo === 'function') box.scrollTo({ top: box.scrollHeight, behavior: 'smooth' });
    else box.scrollTop = box.scrollHeight;
  }, [syncLog, showSyncModal]);

  if (!showSyncModal) return null;

  const failure = syncing ? null : lastSyncFailure(syncError, syncStatus);
  const warnings = syncStatus?.warnings ?? [];
  const withWarnings = !syncing && !failure && warnings.length > 0;
  const title = syncing
    ? `Syncing with ${syncBrokerName(syncLog)}`
    : failure
      ? 'Sync Failed'
      : withWarnings
        ? 'Sync Complete — with warnings'
        : 'Sync Complete';
  const dot = syncing
    ? 'var(--accent)'
    : failure
      ? 'var(--color-negative)'
      : withWarnings
        ? 'var(--color-warning)'
        : 'var(--color-positive)';
  const progress = syncing ? estimateSyncProgress(syncLog, syncElapsed) : 1;
  // The bar is drawn from the shown percentage, so that "100%" is a full bar; it fills at once
  // then rather than sliding, which a window that paints late could leave short of the end.
  const percent = Math.round(progress * 100);
  const lines = syncLog.slice(-SHOWN_LINES);
  const close = () => setShowSyncModal(false);

  return (
    <div
      style={overlayStyle}
      data-testid="sync-modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={title} style={cardStyle}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '14px 16px 10px' }}>
          <span
            aria-hidden="true"
            style={{
              width: 9,
              height: 9,
              borderRadius: '50%',
              background: dot,
              flexShrink: 0,
              animation: syncing ? 'pulse 1.4s ease-in-out infinite' : undefined,
            }}
          />
          <h2 style={{ margin: 0, fontSize: 14, fontWeight: 600, color: 'var(--text-primary)', flex: 1, minWidth: 0 }}>
            {title}
          </h2>
          <span style={{ fontSize: 11, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>
            {formatElapsed(syncElapsed)} elapsed
          </span>
          <button type="button" aria-label="Close" style={closeStyle} onClick={close}>
            ×
          </button>
        </div>

        <div style={{ padding: '0 16px 12px' }}>
          <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 11, marginBottom: 6 }}>
            <span style={{ color: 'var(--text-primary)', fontWeight: 600 }}>{percent}%</span>
            {syncing && progress > 0.01 && progress < 1 && (
              <span style={{ color: 'var(--text-dim)' }}>{formatEta(progress, syncElapsed, '~1m')} remaining</span>
            )}
          </div>
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
            style={{ height: 5, borderRadius: 3, background: 'var(--bg-elevated)', overflow: 'hidden' }}
          >
            <div
              style={{
                width: `${percent}%`,
                height: '100%',
                background: failure ? 'var(--color-negative)' : withWarnings ? 'var(--color-warning)' : 'var(--accent)',
                transition: percent < 100 ? 'width 0.6s ease' : 'none',
              }}
            />
          </div>
        </div>

        {failure && (
          <div style={{ margin: '0 16px 12px', fontSize: 12, color: 'var(--color-negative-soft)', overflowWrap: 'anywhere' }}>
            {failure}
          </div>
        )}

        {withWarnings && (
          <div
            style={{
              margin: '0 16px 12px',
              padding: '8px 10px',
              borderRadius: 6,
              background: tint('var(--color-warning)', 10),
              border: `1px solid ${tint('var(--color-warning)', 35)}`,
              fontSize: 11,
              color: 'var(--color-warning)',
            }}
          >
            <div style={{ fontWeight: 600 }}>
              ⚠ {plural(warnings.length, 'partial failure')} — sync finished but some data may be stale
            </div>
            {warnings.map((w, i) => (
              <div key={i} style={{ marginTop: 4, color: 'var(--text-body)', overflowWrap: 'anywhere' }}>
                {w}
              </div>
            ))}
          </div>
        )}

        <div
          ref={logRef}
          data-testid="sync-log"
          style={{
            margin: '0 16px',
            padding: '8px 10px',
            minHeight: 80,
            maxHeight: 260,
            overflowY: 'auto',
            background: 'var(--bg-base)',
            border: '1px solid var(--border)',
            borderRadius: 6,
            fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
            fontSize: 11,
            lineHeight: 1.55,
          }}
        >
          {lines.length === 0 ? (
            <div style={{ color: 'var(--text-dim)' }}>Waiting for output…</div>
          ) : (
            lines.map((line, i) => (
              <div key={i} style={{ color: lineColor(line), whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
                {line === '' ? '\u00a0' : line}
              </div>
            ))
          )}
        </div>

        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'space-between',
            padding: '12px 16px 14px',
            fontSize: 11,
            color: 'var(--text-dim)',
          }}
        >
          <span>Updates automatically when complete</span>
          <button
            type="button"
            onClick={close}
            style={{
              background: 'var(--bg-elevated)',
              border: '1px solid var(--border-muted)',
              color: 'var(--text-body)',
              borderRadius: 6,
              padding: '5px 14px',
              fontSize: 12,
              cursor: 'pointer',
            }}
          >
            Hide
          </button>
        </div>
      </div>
    </div>
  );
}
