// The service keys of the Connections group (Finnhub, Tradier, Anthropic) and the Tradier
// environment. A key is written, never read back: the row only knows whether one is set.

import { useState } from 'react';
import { envValue, isSet, type CredentialStatus, type PatchStatus } from './credentialStatus';
import { Badge, Button, ErrorLine, Field, OptionRow, TwoStepButton, hintStyle, inputStyle } from './parts';
import { detailOf, drawerRequest } from './request';

/** Keys whose saving and removal other views follow (the assistant's availability). */
const ANNOUNCED_KEYS = new Set(['ANTHROPIC_API_KEY']);

export const CREDENTIAL_SAVED_EVENT = 'tamsel:credential-saved';
export const CREDENTIAL_REMOVED_EVENT = 'tamsel:credential-removed';

function announce(event: string, key: string): void {
  if (ANNOUNCED_KEYS.has(key)) window.dispatchEvent(new CustomEvent(event, { detail: { key } }));
}

interface RowProps {
  label: string;
  hint: string;
  credentialKey: string;
  status: CredentialStatus;
  patch: PatchStatus;
}

export function CredentialRow({ label, hint, credentialKey, status, patch }: RowProps) {
  const saved = isSet(status, credentialKey);
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [removing, setRemoving] = useState(false);

  const close = () => {
    setValue('');
    setEditing(false);
    setError(null);
  };

  const save = async () => {
    const trimmed = value.trim();
    if (trimmed === '') {
      close();
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const res = await drawerRequest('/api/credentials', { method: 'PUT', body: { key: credentialKey, value: trimmed } });
      if (!res.ok) {
        setError((await detailOf(res)) ?? 'Save failed');
        return;
      }
      close();
      patch({ [credentialKey]: true });
      announce(CREDENTIAL_SAVED_EVENT, credentialKey);
    } catch {
      setError('Could not reach server');
    } finally {
      setSaving(false);
    }
  };

  // A removal the sidecar could not carry out leaves the key shown as saved: it still is.
  const remove = async () => {
    setRemoving(true);
    let ok = false;
    try {
      ok = (await drawerRequest(`/api/credentials/${encodeURIComponent(credentialKey)}`, { method: 'DELETE' })).ok;
    } catch {
      ok = false;
    }
    setRemoving(false);
    if (!ok) return;
    patch({ [credentialKey]: false });
    announce(CREDENTIAL_REMOVED_EVENT, credentialKey);
  };

  return (
    <div role="group" aria-label={label} style={{ padding: '8px 0', borderBottom: '1px solid var(--border-sub)' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 12, fontWeight: 600, color: 'var(--text-primary)' }}>{label}</div>
          <div style={{ ...hintStyle, fontSize: 10.5 }}>{hint}</div>
        </div>
        {saved && !editing && (
          <>
            <Badge>Saved</Badge>
            <TwoStepButton label="Disconnect" busyLabel="Removing…" busy={removing} onConfirm={() => void remove()} />
          </>
        )}
        <Button
          onClick={() => {
            if (editing) close();
            else {
              setEditing(true);
              setError(null);
            }
          }}
        >
          {editing ? 'Cancel' : saved ? 'Reconfigure' : 'Configure'}
        </Button>
      </div>
      {editing && (
        <div style={{ marginTop: 8 }}>
          <div style={{ display: 'flex', gap: 6 }}>
            <input
              type="password"
              autoFocus
              autoComplete="off"
              aria-label={`${label} key`}
              placeholder="Paste key here…"
              value={value}
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void save();
                if (e.key === 'Escape') {
                  // The editor's own Escape: the drawer stays open.
                  e.preventDefault();
                  close();
                }
              }}
              style={inputStyle}
            />
            <Button tone="primary" disabled={value.trim() === '' || saving} onClick={() => void save()}>
              {saving ? 'Saving…' : 'Save'}
            </Button>
          </div>
          <ErrorLine text={error} />
        </div>
      )}
    </div>
  );
}

export function TradierEnvironment({ status, patch }: { status: CredentialStatus; patch: PatchStatus }) {
  const current = envValue(status, 'TRADIER_ENV_VALUE', 'production') === 'sandbox' ? 'sandbox' : 'production';
  const choose = (value: 'sandbox' | 'production') => {
    void drawerRequest('/api/credentials', { method: 'PUT', body: { key: 'TRADIER_ENV', value } }).catch(() => {});
    patch({ TRADIER_ENV_VALUE: value });
  };
  return (
    <div style={{ padding: '10px 0 4px' }}>
      <Field label="Tradier Environment">
        <OptionRow
          options={[
            { value: 'sandbox', label: 'Sandbox' },
            { value: 'production', label: 'Production' },
          ]}
          value={current}
          onChange={choose}
        />
      </Field>
    </div>
  );
}
