// Names of the portfolios: rename each, create a new one.

import { useEffect, useRef, useState } from 'react';
import { api, type Account } from '../../../api/api';
import { useAccounts } from '../../selections/AccountContext';
import { Button, ErrorLine, hintStyle, inputStyle } from './parts';
import { messageOf } from './request';

const SAVED_MS = 1500;

function NameRow({ account, onSaved }: { account: Account; onSaved: () => Promise<void> }) {
  const [text, setText] = useState(account.label);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => setText(account.label), [account.label]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const changed = text.trim() !== account.label;

  const save = async () => {
    if (!changed) return;
    setError(null);
    try {
      await api.setAccountLabel(account.account_number, text.trim());
      await onSaved();
      setDone(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setDone(false), SAVED_MS);
    } catch (err) {
      setError(messageOf(err) || 'Save failed');
    }
  };

  return (
    <div style={{ marginBottom: 6 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span style={{ ...hintStyle, width: 86, flexShrink: 0, overflow: 'hidden', textOverflow: 'ellipsis', fontFamily: 'monospace' }}>
          {account.account_number}
        </span>
        <input
          aria-label={`Name of ${account.account_number}`}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
          style={inputStyle}
        />
        <Button disabled={!changed && !done} onClick={() => void save()}>
          {done ? '✓' : 'Save'}
        </Button>
      </div>
      <ErrorLine text={error} />
    </div>
  );
}

/** A name input and "Create": makes a user portfolio, refreshes the account list, hands on its number. */
export function CreatePortfolio({
  placeholder,
  label,
  onCreated,
}: {
  placeholder: string;
  label: string;
  onCreated?: (accountNumber: string) => void;
}) {
  const { refreshAccounts } = useAccounts();
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const create = async () => {
    const trimmed = name.trim();
    if (trimmed === '') return;
    setCreating(true);
    setError(null);
    try {
      const made = await api.createAccount<{ account_number?: string }>({ name: trimmed });
      setName('');
      await refreshAccounts();
      if (made?.account_number) onCreated?.(made.account_number);
    } catch (err) {
      setError(messageOf(err) || 'Could not create the portfolio.');
    } finally {
      setCreating(false);
    }
  };

  return (
    <>
      <div style={{ display: 'flex', gap: 6, marginTop: 8 }}>
        <input
          aria-label={label}
          placeholder={placeholder}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void create();
          }}
          style={inputStyle}
        />
        <Button disabled={name.trim() === '' || creating} onClick={() => void create()}>
          {creating ? '…' : 'Create'}
        </Button>
      </div>
      <ErrorLine text={error} />
    </>
  );
}

export function PortfolioNames() {
  const { accounts, refreshAccounts } = useAccounts();
  return (
    <div>
      {accounts.map((a) => (
        <NameRow key={a.account_number} account={a} onSaved={refreshAccounts} />
      ))}
      <CreatePortfolio label="New portfolio name" placeholder="New portfolio name…" />
    </div>
  );
}
