import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { invoke, listen } from '../../host';
import { tint } from '../../lib/format';
import { secondaryButtonStyle } from '../../widgets/ConfirmPopover';
import { checkForUpdates, skippedVersion, skipVersion, type UpdateCheckResult } from './updateCheck';

export const CHECK_UPDATES_EVENT = 'menu-check-updates';

type Shown =
  | { kind: 'none' }
  | { kind: 'update'; result: UpdateCheckResult }
  | { kind: 'latest'; currentVersion: string }
  | { kind: 'failed'; message: string };

const NONE: Shown = { kind: 'none' };

function stripStyle(color: string): CSSProperties {
  return {
    display: 'flex',
    alignItems: 'center',
    flexWrap: 'wrap',
    gap: '6px 12px',
    padding: '8px 16px',
    background: tint(color, 10),
    borderBottom: `1px solid ${tint(color, 30)}`,
    fontSize: 12,
    color: 'var(--text-body)',
    flexShrink: 0,
  };
}

function badgeStyle(color: string): CSSProperties {
  return {
    width: 20,
    height: 20,
    borderRadius: '50%',
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: tint(color, 20),
    color,
    fontWeight: 700,
    fontSize: 12,
    flexShrink: 0,
  };
}

const buttonStyle: CSSProperties = { ...secondaryButtonStyle, whiteSpace: 'nowrap' };

const primaryStyle: CSSProperties = {
  ...buttonStyle,
  background: 'var(--accent)',
  border: '1px solid var(--accent)',
  color: '#fff',
  fontWeight: 600,
};

const dismissStyle: CSSProperties = {
  background: 'transparent',
  border: 'none',
  color: 'var(--text-dim)',
  fontSize: 16,
  lineHeight: 1,
  cursor: 'pointer',
  padding: '0 4px',
};

function Strip({ color, mark, children, onDismiss }: { color: string; mark: string; children: ReactNode; onDismiss: () => void }) {
  return (
    <div role="status" style={stripStyle(color)}>
      <span aria-hidden="true" style={badgeStyle(color)}>
        {mark}
      </span>
      {children}
      <button type="button" aria-label="Dismiss" style={dismissStyle} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}

function FailedDialog({ message, onClose }: { message: string; onClose: () => void }) {
  return (
    <div
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 3000,
        background: 'rgba(0, 0, 0, 0.45)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 20,
      }}
    >
      <div
        role="alertdialog"
        aria-label="Update Check Failed"
        style={{
          width: 340,
          maxWidth: '100%',
          textAlign: 'center',
          background: 'var(--bg-surface)',
          border: '1px solid var(--border-muted)',
          borderRadius: 10,
          padding: '20px 22px 16px',
          boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
        }}
      >
        <div aria-hidden="true" style={{ fontSize: 26, color: 'var(--color-warning)' }}>
          ⚠
        </div>
        <div style={{ fontSize: 14, fontWeight: 600, color: 'var(--text-primary)', margin: '6px 0' }}>Update Check Failed</div>
        <div style={{ fontSize: 12, color: 'var(--text-muted)', overflowWrap: 'anywhere' }}>{message}</div>
        <button type="button" style={{ ...primaryStyle, marginTop: 16, padding: '5px 22px' }} onClick={onClose}>
          OK
        </button>
      </div>
    </div>
  );
}

/** Above the page content in the main window: a newer release, the menu's "no updates", or a failed check. */
export function UpdateBanner() {
  const [shown, setShown] = useState<Shown>(NONE);
  // A later check wins over an earlier one still under way.
  const generation = useRef(0);

  useEffect(() => {
    let live = true;
    const atStart = ++generation.current;
    checkForUpdates().then(
      (result) => {
        if (!live || atStart !== generation.current) return;
        if (result.hasUpdate && result.latestVersion !== skippedVersion()) setShown({ kind: 'update', result });
      },
      (err: unknown) => console.warn('update check failed', err),
    );
    const stop = listen(CHECK_UPDATES_EVENT, () => {
      const mine = ++generation.current;
      checkForUpdates({ force: true }).then(
        (result) => {
          if (!live || mine !== generation.current) return;
          setShown(result.hasUpdate ? { kind: 'update', result } : { kind: 'latest', currentVersion: result.currentVersion });
        },
        (err: unknown) => {
          if (!live || mine !== generation.current) return;
          setShown({ kind: 'failed', message: err instanceof Error && err.message ? err.message : String(err) });
        },
      );
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const hide = () => setShown(NONE);

  switch (shown.kind) {
    case 'none':
      return null;
    case 'failed':
      return <FailedDialog message={shown.message} onClose={hide} />;
    case 'latest':
      return (
        <Strip color="var(--color-positive)" mark="✓" onDismiss={hide}>
          <span style={{ fontWeight: 600, color: 'var(--text-primary)' }}>No updates.</span>
          <span style={{ color: 'var(--text-muted)', flex: 1 }}>You're on the latest version ({shown.currentVersion}).</span>
        </Strip>
      );
    case 'update': {
      const { result } = shown;
      return (
        <Strip color="var(--accent)" mark="↑" onDismiss={hide}>
          <span style={{ fontWeight: 600, color: 'var(--text-primary)' }}>Tamsel {result.latestVersion} is available.</span>
          <span style={{ color: 'var(--text-muted)', flex: 1 }}>You're on {result.currentVersion}.</span>
          {result.releaseUrl && (
            <button
              type="button"
              style={primaryStyle}
              onClick={() => {
                invoke('open_url', { url: result.releaseUrl }).catch(() => {});
              }}
            >
              Download release
            </button>
          )}
          <button type="button" style={buttonStyle} onClick={hide}>
            Later
          </button>
          <button
            type="button"
            style={buttonStyle}
            onClick={() => {
              skipVersion(result.latestVersion);
              hide();
            }}
          >
            Skip this version
          </button>
        </Strip>
      );
    }
  }
}
