// The two broker cards of the Connections group: TastyTrade (OAuth2 refresh token, verified by
// the loopback set-up route) and Alpaca (key pair).

import { useState } from 'react';
import { adoptApiKey } from '../../../api/client';
import { useAccounts } from '../../selections/AccountContext';
import { envValue, isSet, type CredentialStatus, type PatchStatus } from './credentialStatus';
import { Badge, Button, Card, ErrorLine, Field, OptionRow, TwoStepButton, hintStyle, inputStyle } from './parts';
import { detailOf, drawerRequest, jsonBody } from './request';

const VERIFY_FAILED = 'Verification failed. Check your credentials.';
const UNREACHABLE = 'Could not reach the local API server.';

interface BrokerCardProps {
  status: CredentialStatus;
  patch: PatchStatus;
}

/** Disconnect and configure controls shared by both cards. */
function CardControls({
  connected,
  editing,
  disconnecting,
  onDisconnect,
  onToggle,
}: {
  connected: boolean;
  editing: boolean;
  disconnecting: boolean;
  onDisconnect: () => void;
  onToggle: () => void;
}) {
  return (
    <>
      {connected && !editing && (
        <>
          <Badge>Connected</Badge>
          <TwoStepButton label="Disconnect" busyLabel="Disconnecting…" busy={disconnecting} onConfirm={onDisconnect} />
        </>
      )}
      <Button onClick={onToggle}>{editing ? 'Cancel' : connected ? 'Reconfigure' : 'Configure'}</Button>
    </>
  );
}

/** Sends a disconnect; true when the sidecar answered OK (a failure changes nothing shown). */
async function disconnectBroker(path: string): Promise<boolean> {
  try {
    const res = await drawerRequest(path, { method: 'DELETE' });
    return res.ok;
  } catch {
    return false;
  }
}

function useDisconnect(path: string, onDone: () => void) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    const ok = await disconnectBroker(path);
    setBusy(false);
    if (ok) onDone();
  };
  return { busy, run };
}

const noteStyle = { ...hintStyle, fontSize: 10.5, marginTop: 8 };

/** One labelled input of a broker form; secrets are password fields. */
function FormInput({
  label,
  placeholder,
  value,
  onChange,
  secret,
  focus,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  secret?: boolean;
  focus?: boolean;
}) {
  return (
    <Field label={label}>
      <input
        type={secret ? 'password' : 'text'}
        autoFocus={focus}
        autoComplete="off"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        style={inputStyle}
      />
    </Field>
  );
}

/** The end of a broker form: its error, the verify button and the note on where it is kept. */
function VerifyFooter({ error, ready, saving, onSave, broker }: { error: string | null; ready: boolean; saving: boolean; onSave: () => void; broker: string }) {
  return (
    <>
      <ErrorLine text={error} />
      <div style={{ marginTop: 10 }}>
        <Button tone="primary" disabled={!ready || saving} onClick={onSave}>
          {saving ? 'Verifying…' : 'Save & Verify'}
        </Button>
      </div>
      <div style={noteStyle}>Credentials are verified against {broker} before saving to Keychain.</div>
    </>
  );
}

export function TastyTradeCard({ status, patch }: BrokerCardProps) {
  const { refreshAccounts } = useAccounts();
  const connected = isSet(status, 'TASTYTRADE_REFRESH_TOKEN');
  const [editing, setEditing] = useState(false);
  const [env, setEnv] = useState('production');
  const [clientId, setClientId] = useState('');
  const [clientSecret, setClientSecret] = useState('');
  const [refreshToken, setRefreshToken] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const disconnect = useDisconnect('/api/setup/tastytrade', () => {
    patch({ TASTYTRADE_REFRESH_TOKEN: false });
    void refreshAccounts();
  });
  const complete = clientId.trim() !== '' && clientSecret.trim() !== '' && refreshToken.trim() !== '';

  const clearForm = () => {
    setClientId('');
    setClientSecret('');
    setRefreshToken('');
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      // The loopback set-up route takes no key: it may be what hands the page its key.
      const res = await drawerRequest('/api/setup', {
        method: 'POST',
        withKey: false,
        body: { env, client_id: clientId.trim(), client_secret: clientSecret.trim(), refresh_token: refreshToken.trim() },
      });
      if (!res.ok) {
        setError((await detailOf(res)) ?? VERIFY_FAILED);
        return;
      }
      const answer = await jsonBody(res);
      const key = answer && typeof answer === 'object' ? (answer as { api_key?: unknown }).api_key : undefined;
      const injected = window.__ORVELL_API_KEY__;
      if (typeof key === 'string' && key !== '' && !(typeof injected === 'string' && injected !== '')) adoptApiKey(key);
      clearForm();
      setEditing(false);
      patch({ TASTYTRADE_REFRESH_TOKEN: true });
      void refreshAccounts();
    } catch {
      setError(UNREACHABLE);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card
      title="TastyTrade"
      sub="Brokerage connection"
      right={
        <CardControls
          connected={connected}
          editing={editing}
          disconnecting={disconnect.busy}
          onDisconnect={() => void disconnect.run()}
          onToggle={() => {
            setEditing(!editing);
            setError(null);
          }}
        />
      }
    >
      {editing && (
        <div style={{ marginTop: 10 }}>
          <Field label="Environment">
            <select value={env} aria-label="Environment" onChange={(e) => setEnv(e.target.value)} style={inputStyle}>
              <option value="production">Production</option>
              <option value="sandbox">Sandbox (paper trading)</option>
            </select>
          </Field>
          <FormInput label="Client ID" placeholder="OAuth2 client ID" value={clientId} onChange={setClientId} focus />
          <FormInput label="Client Secret" placeholder="OAuth2 client secret" value={clientSecret} onChange={setClientSecret} secret />
          <FormInput label="Refresh Token" placeholder="OAuth2 refresh token" value={refreshToken} onChange={setRefreshToken} secret />
          <VerifyFooter error={error} ready={complete} saving={saving} onSave={() => void save()} broker="TastyTrade" />
        </div>
      )}
    </Card>
  );
}

export function AlpacaCard({ status, patch }: BrokerCardProps) {
  const { refreshAccounts } = useAccounts();
  const connected = isSet(status, 'ALPACA_API_KEY_ID');
  const currentEnv = envValue(status, 'ALPACA_ENV_VALUE', 'paper') === 'live' ? 'live' : 'paper';
  const [editing, setEditing] = useState(false);
  const [env, setEnv] = useState<'paper' | 'live'>(currentEnv);
  const [keyId, setKeyId] = useState('');
  const [secret, setSecret] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const disconnect = useDisconnect('/api/setup/alpaca', () => {
    patch({ ALPACA_API_KEY_ID: false, ALPACA_API_SECRET: false, ALPACA_ENV: false, ALPACA_ENV_VALUE: 'paper' });
    void refreshAccounts();
  });
  const complete = keyId.trim() !== '' && secret.trim() !== '';

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const res = await drawerRequest('/api/setup/alpaca', {
        method: 'POST',
        body: { env, api_key_id: keyId.trim(), api_secret: secret.trim() },
      });
      if (!res.ok) {
        setError((await detailOf(res)) ?? VERIFY_FAILED);
        return;
      }
      setKeyId('');
      setSecret('');
      setEditing(false);
      patch({ ALPACA_API_KEY_ID: true, ALPACA_API_SECRET: true, ALPACA_ENV: true, ALPACA_ENV_VALUE: env });
      void refreshAccounts();
    } catch {
      setError(UNREACHABLE);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card
      title="Alpaca"
      sub="Brokerage connection"
      right={
        <CardControls
          connected={connected}
          editing={editing}
          disconnecting={disconnect.busy}
          onDisconnect={() => void disconnect.run()}
          onToggle={() => {
            if (!editing) setEnv(currentEnv);
            setEditing(!editing);
            setError(null);
          }}
        />
      }
    >
      {editing && (
        <div style={{ marginTop: 10 }}>
          <Field label="Environment">
            <OptionRow
              options={[
                { value: 'paper', label: 'Paper' },
                { value: 'live', label: 'Live' },
              ]}
              value={env}
              onChange={setEnv}
            />
          </Field>
          <FormInput label="API Key ID" placeholder="From app.alpaca.markets → API Keys" value={keyId} onChange={setKeyId} focus />
          <FormInput label="API Secret" placeholder="Shown once when you create the API keys" value={secret} onChange={setSecret} secret />
          <VerifyFooter error={error} ready={complete} saving={saving} onSave={() => void save()} broker="Alpaca" />
        </div>
      )}
    </Card>
  );
}
