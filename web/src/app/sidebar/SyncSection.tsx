import { useEffect, useState, type CSSProperties } from 'react';
import { formatElapsed, formatTimeAgo, tint } from '../../lib/format';
import { useTooltip } from '../../widgets/Tooltip';
import { useSync } from '../sync/SyncContext';
import { lastSyncFailure, NO_BROKER_TEXT, plural, syncedNoBroker } from '../sync/syncProgress';
import { sectionStyle, sectionTitleStyle } from './sidebarStyles';

/** The time ago is redrawn this often. */
const REDRAW_MS = 60000;

function buttonStyle(syncing: boolean): CSSProperties {
  const color = syncing ? 'var(--color-positive)' : 'var(--accent)';
  return {
    width: '100%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 7,
    padding: '7px 10px',
    borderRadius: 7,
    border: `1px solid ${tint(color, 45)}`,
    background: tint(color, syncing ? 18 : 14),
    color: syncing ? 'var(--color-positive-soft)' : 'var(--accent-lit)',
    fontSize: 12,
    fontWeight: 600,
    cursor: 'pointer',
    whiteSpace: 'nowrap',
  };
}

const statusStyle: CSSProperties = {
  marginTop: 6,
  fontSize: 10.5,
  lineHeight: 1.4,
  color: 'var(--text-dim)',
  overflowWrap: 'anywhere',
};

/** The sync button and the line under it that tells how the last sync went. */
export function SyncSection() {
  const { syncing, syncElapsed, syncError, syncStatus, syncLog, handleSync, setShowSyncModal } = useSync();
  const [, redraw] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => redraw((n) => n + 1), REDRAW_MS);
    return () => clearInterval(timer);
  }, []);

  const warnings = syncStatus?.warnings ?? [];
  const warningTip = useTooltip(warnings.join('\n'));
  const failure = lastSyncFailure(syncError, syncStatus);
  const ago = syncStatus?.last_sync ? formatTimeAgo(syncStatus.last_sync) : '';

  let line;
  if (syncing) {
    line = <div style={statusStyle}>In progress…</div>;
  } else if (failure) {
    line = <div style={{ ...statusStyle, color: 'var(--color-negative-soft)' }}>{failure}</div>;
  } else if (syncedNoBroker(syncLog)) {
    // A sync with nothing to sync ends well, yet "Synced just now" would claim it synced.
    line = <div style={{ ...statusStyle, color: 'var(--color-warning)' }}>{NO_BROKER_TEXT}</div>;
  } else if (warnings.length > 0) {
    line = (
      <button
        type="button"
        {...warningTip}
        onClick={() => setShowSyncModal(true)}
        style={{
          ...statusStyle,
          display: 'block',
          width: '100%',
          textAlign: 'left',
          background: 'none',
          border: 'none',
          padding: 0,
          cursor: 'pointer',
          color: 'var(--color-warning)',
          fontFamily: 'inherit',
        }}
      >
        {ago ? `Synced ${ago}` : 'Synced'} — ⚠ {plural(warnings.length, 'warning')}
      </button>
    );
  } else {
    line = <div style={statusStyle}>{ago ? `Synced ${ago}` : 'Not synced yet'}</div>;
  }

  return (
    <section style={sectionStyle} aria-label="Sync">
      <h3 style={sectionTitleStyle}>Sync</h3>
      {syncing ? (
        <button type="button" style={buttonStyle(true)} onClick={() => setShowSyncModal(true)}>
          <span
            aria-hidden="true"
            style={{
              width: 7,
              height: 7,
              borderRadius: '50%',
              background: 'var(--color-positive)',
              animation: 'pulse 1.2s ease-in-out infinite',
            }}
          />
          Syncing — {formatElapsed(syncElapsed)}
        </button>
      ) : (
        <button type="button" style={buttonStyle(false)} onClick={() => void handleSync()}>
          ↻ Sync
        </button>
      )}
      {line}
    </section>
  );
}
