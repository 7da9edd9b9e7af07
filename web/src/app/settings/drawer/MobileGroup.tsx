// The Mobile group: remote access for the companion app (saved by the shell, used at the next
// start) and the pairing dialog.

import { useEffect, useState } from 'react';
import { invoke } from '../../../host';
import { PairingDialog } from './PairingDialog';
import { Button, Field, Section, hintStyle, inputStyle } from './parts';

const COLOR = '#f97316';
const DEFAULT_PORT = 8787;

interface RemoteAccess {
  enabled: boolean;
  port: number;
}

/** A port the companion may use: a whole number from 1024 to 65535; null otherwise. */
export function validPort(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text);
  return n >= 1024 && n <= 65535 ? n : null;
}

function Switch({ on, onChange, label }: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={() => onChange(!on)}
      style={{ display: 'flex', alignItems: 'center', gap: 9, border: 'none', background: 'transparent', padding: 0, cursor: 'pointer', fontFamily: 'inherit' }}
    >
      <span style={{ width: 32, height: 18, borderRadius: 9, background: on ? 'var(--accent)' : 'var(--border-muted)', position: 'relative', transition: 'background 0.15s', flexShrink: 0 }}>
        <span style={{ position: 'absolute', top: 2, left: on ? 16 : 2, width: 14, height: 14, borderRadius: '50%', background: '#ffffff', transition: 'left 0.15s' }} />
      </span>
      <span style={{ fontSize: 12, color: 'var(--text-body)' }}>{on ? 'Enabled' : 'Disabled (default)'}</span>
    </button>
  );
}

export function MobileGroup() {
  const [saved, setSaved] = useState<RemoteAccess>({ enabled: false, port: DEFAULT_PORT });
  const [enabled, setEnabled] = useState(false);
  const [portText, setPortText] = useState(String(DEFAULT_PORT));
  const [saving, setSaving] = useState(false);
  const [applied, setApplied] = useState(false);
  const [pairing, setPairing] = useState(false);

  useEffect(() => {
    let alive = true;
    invoke<unknown>('get_remote_access').then(
      (answer) => {
        if (!alive || answer === null || typeof answer !== 'object') return;
        const a = answer as { enabled?: unknown; port?: unknown };
        const state = { enabled: a.enabled === true, port: typeof a.port === 'number' ? a.port : DEFAULT_PORT };
        setSaved(state);
        setEnabled(state.enabled);
        setPortText(String(state.port));
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const port = validPort(portText);
  const changed = enabled !== saved.enabled || (port !== null && port !== saved.port);
  const portInvalid = enabled && port === null;

  const apply = async () => {
    if (portInvalid) return;
    const next = { enabled, port: port ?? saved.port };
    setSaving(true);
    try {
      await invoke('set_remote_access', next);
      setSaved(next);
      setPortText(String(next.port));
      setApplied(true);
    } catch {
      // Nothing changed: the saved state stays as it was.
    } finally {
      setSaving(false);
    }
  };

  return (
    <Section title="iOS Companion App" color={COLOR}>
      <Field
        label="Remote Access"
        hint="Allow the Tamsel iOS app to connect over your local network or Tailscale. The Mac must be awake and Tamsel must be running."
      >
        <Switch on={enabled} onChange={setEnabled} label="Remote Access" />
        {enabled && (
          <>
            <div role="note" style={{ ...hintStyle, color: 'var(--color-warning)', margin: '8px 0', padding: '7px 9px', borderRadius: 6, border: '1px solid color-mix(in srgb, var(--color-warning) 35%, transparent)' }}>
              Remote access exposes the API on your local network, protected only by the API key over plain HTTP. Use on trusted Wi-Fi or Tailscale only.
            </div>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <span style={{ fontSize: 12, color: 'var(--text-body)' }}>Port</span>
              <input
                type="number"
                aria-label="Port"
                min={1024}
                max={65535}
                value={portText}
                onChange={(e) => setPortText(e.target.value)}
                style={{ ...inputStyle, width: 90 }}
              />
              {port === null && <span style={{ ...hintStyle, color: 'var(--color-negative-soft)' }}>1024–65535</span>}
            </div>
          </>
        )}
        {(changed || portInvalid) && (
          <div style={{ display: 'flex', gap: 6, marginTop: 10 }}>
            <Button tone="primary" disabled={saving || portInvalid || !changed} onClick={() => void apply()}>
              {saving ? 'Saving…' : 'Apply'}
            </Button>
            <Button
              onClick={() => {
                setEnabled(saved.enabled);
                setPortText(String(saved.port));
              }}
            >
              Cancel
            </Button>
          </div>
        )}
        {applied && <div style={{ ...hintStyle, marginTop: 8, color: 'var(--color-warning)' }}>Restart Tamsel to apply remote access changes.</div>}
      </Field>
      {saved.enabled && !applied && (
        <Field label="Pair iOS Device" hint="Scan the QR code in the Tamsel iOS app to connect.">
          <Button tone="primary" onClick={() => setPairing(true)}>
            Pair Device
          </Button>
        </Field>
      )}
      {pairing && <PairingDialog onClose={() => setPairing(false)} />}
    </Section>
  );
}
