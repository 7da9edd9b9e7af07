import { useState, type FormEvent } from 'react';
import { adoptApiKey, validateKey } from '../../api/client';

export const INVALID_KEY_TEXT = 'Invalid API key — use the API_KEY value from secrets.env in the sidecar’s data folder.';

/** Asks for the sidecar's key when none is known and no first run is due (a plain browser). */
export function KeyPrompt({ onUnlocked }: { onUnlocked: () => void }) {
  const [value, setValue] = useState('');
  const [checking, setChecking] = useState(false);
  const [invalid, setInvalid] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const key = value.trim();
    if (key === '' || checking) return;
    setChecking(true);
    const valid = await validateKey(key);
    setChecking(false);
    if (!valid) {
      setInvalid(true);
      return;
    }
    adoptApiKey(key);
    onUnlocked();
  };

  return (
    <div style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 24 }}>
      <form
        onSubmit={(e) => void submit(e)}
        style={{
          width: 340,
          padding: '28px 28px 22px',
          background: 'var(--bg-surface)',
          border: '1px solid var(--border)',
          borderRadius: 12,
          textAlign: 'center',
        }}
      >
        <div className="brand-name" style={{ fontSize: 22, color: 'var(--text-primary)' }}>
          Tamsel
        </div>
        <div style={{ marginTop: 6, color: 'var(--text-muted)' }}>Enter your API key to continue</div>
        <input
          type="password"
          placeholder="API key"
          autoFocus
          value={value}
          onChange={(e) => {
            setValue(e.target.value);
            setInvalid(false);
          }}
          style={{
            marginTop: 18,
            width: '100%',
            padding: '8px 10px',
            font: 'inherit',
            color: 'var(--text-primary)',
            background: 'var(--bg-elevated)',
            border: `1px solid ${invalid ? 'var(--color-negative)' : 'var(--border-muted)'}`,
            borderRadius: 6,
            outline: 'none',
          }}
        />
        {invalid && (
          <div role="alert" style={{ marginTop: 8, fontSize: 11, textAlign: 'left', color: 'var(--color-negative)' }}>
            {INVALID_KEY_TEXT}
          </div>
        )}
        <button
          type="submit"
          disabled={checking || value.trim() === ''}
          style={{
            marginTop: 14,
            width: '100%',
            padding: '8px 0',
            font: 'inherit',
            fontWeight: 600,
            color: '#fff',
            background: 'var(--accent)',
            border: 'none',
            borderRadius: 6,
            opacity: checking || value.trim() === '' ? 0.5 : 1,
            cursor: checking || value.trim() === '' ? 'default' : 'pointer',
          }}
        >
          {checking ? 'Verifying…' : 'Unlock'}
        </button>
        <div style={{ marginTop: 16, fontSize: 10, lineHeight: 1.5, color: 'var(--text-faint)' }}>
          The key is the API_KEY line of secrets.env
          <br />
          in the sidecar’s data folder (Tamsel in your application-support folder).
        </div>
      </form>
    </div>
  );
}
