// Import of TastyTrade and Robinhood CSV exports into a portfolio: pick a file or a folder with
// the native dialog, choose or create the target, import, and a line per result.

import { useEffect, useMemo, useRef, useState } from 'react';
import { api, type Account } from '../../../api/api';
import { invoke } from '../../../host';
import { getFormatterSettings } from '../../../lib/format';
import { useAccounts } from '../../selections/AccountContext';
import { CreatePortfolio } from './PortfolioNames';
import { Button, ErrorLine, Field, OptionRow, hintStyle, inputStyle, okStyle } from './parts';
import { messageOf } from './request';

type Source = 'tastytrade' | 'robinhood';

const RESULT_MS = 4000;

interface ImportAnswer {
  inserted?: number;
  skipped?: number;
  futures_skipped?: number;
  crypto_skipped?: number;
  account?: string;
  refused?: ReadonlyArray<{ file?: string; reason?: string }>;
}

/** "✓ <name>: 1,234 imported (3 already in DB)": the skipped part only when some were. */
export function importResultLine(name: string, answer: ImportAnswer, locale = getFormatterSettings().numberFormat): string {
  const count = (n: number | undefined) => (Number.isFinite(n) ? (n as number) : 0).toLocaleString(locale);
  const base = `✓ ${name}: ${count(answer.inserted)} imported`;
  return (answer.skipped ?? 0) > 0 ? `${base} (${count(answer.skipped)} already in DB)` : base;
}

/**
 * "12 futures rows skipped: futures are not tracked", and the same for cryptocurrency, as one
 * line; null when the import held no such rows.
 */
export function untrackedLine(answer: ImportAnswer, locale = getFormatterSettings().numberFormat): string | null {
  const parts: string[] = [];
  const add = (n: number | undefined, what: string, reason: string) => {
    if (!Number.isFinite(n) || (n as number) <= 0) return;
    const count = n as number;
    parts.push(`${count.toLocaleString(locale)} ${what} ${count === 1 ? 'row' : 'rows'} skipped: ${reason}`);
  };
  add(answer.futures_skipped, 'futures', 'futures are not tracked');
  add(answer.crypto_skipped, 'cryptocurrency', 'cryptocurrency is not tracked');
  return parts.length > 0 ? parts.join('; ') : null;
}

/** The files of a folder that were left out, with their reasons, as one line; null when none. */
export function refusedLine(answer: ImportAnswer): string | null {
  const reasons = (answer.refused ?? []).map((r) => r.reason || r.file || '').filter((r) => r !== '');
  return reasons.length > 0 ? `Not imported: ${reasons.join('; ')}` : null;
}

/** The last segment of a path, either separator. */
export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

/** Which portfolios may receive an import: all, or only the ones the user created. */
export function importTargets(accounts: readonly Account[], syncedAllowed: boolean): Account[] {
  return syncedAllowed ? [...accounts] : accounts.filter((a) => Boolean(a.is_user_created));
}

function useSyncedImportAllowed(): boolean {
  const [allowed, setAllowed] = useState(false);
  useEffect(() => {
    let alive = true;
    api.allowSyncedImport<{ enabled?: unknown }>().then(
      (answer) => {
        if (alive) setAllowed(answer?.enabled === true);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return allowed;
}

function useResultLines() {
  const [lines, setLines] = useState<Array<{ id: number; text: string }>>([]);
  const next = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((t) => clearTimeout(t));
  }, []);
  const add = (text: string) => {
    const id = next.current++;
    setLines((old) => [...old, { id, text }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setLines((old) => old.filter((l) => l.id !== id));
    }, RESULT_MS);
    timers.current.add(timer);
  };
  return { lines, add };
}

export function CsvImport() {
  const { accounts, refreshAccounts } = useAccounts();
  const syncedAllowed = useSyncedImportAllowed();
  const targets = useMemo(() => importTargets(accounts, syncedAllowed), [accounts, syncedAllowed]);
  const [source, setSource] = useState<Source>('tastytrade');
  const [path, setPath] = useState<string | null>(null);
  const [target, setTarget] = useState('');
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const results = useResultLines();

  useEffect(() => {
    if (!targets.some((t) => t.account_number === target)) setTarget(targets[0]?.account_number ?? '');
  }, [targets, target]);

  const pick = async (directory: boolean) => {
    try {
      const chosen = await invoke<unknown>('plugin:dialog|open', { options: { directory, multiple: false } });
      if (typeof chosen === 'string' && chosen !== '') {
        setPath(chosen);
        setError(null);
      }
    } catch (err) {
      setError(messageOf(err) || 'Could not open the file dialog.');
    }
  };

  const runImport = async () => {
    if (!path || !target) return;
    setImporting(true);
    setError(null);
    try {
      const body = { path, account_override: target };
      const answer = await (source === 'robinhood' ? api.importRobinhood<ImportAnswer>(body) : api.importCsv<ImportAnswer>(body));
      const label = accounts.find((a) => a.account_number === target)?.label || answer?.account || target;
      results.add(importResultLine(label, answer ?? {}));
      const untracked = untrackedLine(answer ?? {});
      if (untracked) results.add(untracked);
      // The refused files stay on show: the result line goes after a few seconds.
      setError(refusedLine(answer ?? {}));
      setPath(null);
      void refreshAccounts();
    } catch (err) {
      setError(messageOf(err) || 'Import failed.');
    } finally {
      setImporting(false);
    }
  };

  return (
    <Field
      label="Import Transaction History"
      hint="Import historical trades from a TastyTrade or Robinhood export into a user portfolio. Pick a single file or a folder of CSVs — duplicates are skipped."
    >
      <OptionRow
        options={[
          { value: 'tastytrade', label: 'TastyTrade' },
          { value: 'robinhood', label: 'Robinhood' },
        ]}
        value={source}
        onChange={(s) => {
          setSource(s);
          setPath(null);
          setError(null);
        }}
      />
      <div style={{ display: 'flex', gap: 6, marginTop: 8 }}>
        <Button onClick={() => void pick(false)}>File</Button>
        <Button onClick={() => void pick(true)}>Folder</Button>
      </div>
      {path && (
        <div style={{ marginTop: 10, padding: 9, borderRadius: 7, border: '1px solid var(--border)', background: 'var(--bg-surface)' }}>
          <div title={path} style={{ fontSize: 12, color: 'var(--text-primary)', fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {lastSegment(path)}
          </div>
          <div style={{ ...hintStyle, marginTop: 8, marginBottom: 4 }}>Import into:</div>
          {targets.length > 0 ? (
            <select aria-label="Import into" value={target} onChange={(e) => setTarget(e.target.value)} style={inputStyle}>
              {targets.map((t) => (
                <option key={t.account_number} value={t.account_number}>
                  {t.label || t.account_number}
                </option>
              ))}
            </select>
          ) : (
            <div style={hintStyle}>No user portfolios yet — create one below.</div>
          )}
          <CreatePortfolio label="New portfolio for the import" placeholder="+ New portfolio…" onCreated={setTarget} />
          <div style={{ display: 'flex', gap: 6, marginTop: 10 }}>
            <Button tone="primary" disabled={!target || importing} onClick={() => void runImport()}>
              {importing ? 'Importing…' : 'Confirm Import'}
            </Button>
            <Button
              onClick={() => {
                setPath(null);
                setError(null);
              }}
            >
              Cancel
            </Button>
          </div>
        </div>
      )}
      <ErrorLine text={error} />
      {results.lines.map((l) => (
        <div key={l.id} role="status" style={okStyle}>
          {l.text}
        </div>
      ))}
    </Field>
  );
}
