// The Storage group: an immediate backup, how long backups are kept, and restoring one.

import { useEffect, useRef, useState } from 'react';
import { Button, ErrorLine, Field, OptionRow, Section, hintStyle, okStyle } from './parts';
import { detailOf, drawerRequest, isAbort, jsonBody } from './request';

const COLOR = '#8b5cf6';
export const BACKUP_TIMEOUT_MS = 15000;

type BackupOutcome = { kind: 'saved' } | { kind: 'failed'; line: string };

export const RETENTION_CHOICES = [7, 14, 30] as const;

/** The retention in the keep-days answer; 7 when it has none or is not OK. */
export function keepDaysFrom(ok: boolean, body: unknown): number {
  if (!ok || body === null || typeof body !== 'object') return 7;
  const days = (body as { keep_days?: unknown }).keep_days;
  return typeof days === 'number' && Number.isFinite(days) ? days : 7;
}

/** Runs a backup and says how it went, in the words the button and its line show. */
export async function backupNow(): Promise<BackupOutcome> {
  try {
    const res = await drawerRequest('/api/backup/now', { method: 'POST', timeoutMs: BACKUP_TIMEOUT_MS });
    return res.ok ? { kind: 'saved' } : { kind: 'failed', line: 'Backup failed — check that the app is running.' };
  } catch (err) {
    return { kind: 'failed', line: isAbort(err) ? 'Backup timed out — try restarting the app.' : 'Could not reach the local server.' };
  }
}

function useTimedState<T>(): [T | null, (value: T, ms: number) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const show = (next: T, ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    setValue(next);
    timer.current = setTimeout(() => setValue(null), ms);
  };
  return [value, show];
}

function BackupNow() {
  const [busy, setBusy] = useState(false);
  const [outcome, show] = useTimedState<BackupOutcome>();
  const run = async () => {
    setBusy(true);
    const result = await backupNow();
    setBusy(false);
    show(result, result.kind === 'saved' ? 3000 : 5000);
  };
  const label = busy ? 'Backing up…' : outcome?.kind === 'saved' ? '✓ Backup saved' : outcome ? 'Backup failed' : 'Backup Now';
  return (
    <Field label="Backup Now" hint="Create an immediate snapshot of your database.">
      <Button tone="primary" disabled={busy} onClick={() => void run()}>
        {label}
      </Button>
      <ErrorLine text={outcome?.kind === 'failed' ? outcome.line : null} />
    </Field>
  );
}

export interface BackupEntry {
  source: 'local' | 'custom';
  date: string;
  time?: string;
  manual: boolean;
  size_kb: number;
  path: string;
}

/** The list answer's two lists as one, each entry tagged with where it lies. */
export function joinBackupLists(body: unknown): BackupEntry[] {
  const b = body !== null && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  const tagged = (list: unknown, source: BackupEntry['source']) =>
    Array.isArray(list)
      ? list
          .filter((e): e is Record<string, unknown> => e !== null && typeof e === 'object' && typeof (e as { path?: unknown }).path === 'string')
          .map((e) => ({
            source,
            date: typeof e.date === 'string' ? e.date : '',
            time: typeof e.time === 'string' && e.time !== '' ? e.time : undefined,
            manual: e.manual === true,
            size_kb: typeof e.size_kb === 'number' ? e.size_kb : 0,
            path: e.path as string,
          }))
      : [];
  return [...tagged(b.local, 'local'), ...tagged(b.custom, 'custom')];
}

function when(entry: BackupEntry): string {
  return entry.time ? `${entry.date} ${entry.time}` : entry.date;
}

function BackupRow({ entry, onRestored }: { entry: BackupEntry; onRestored: () => void }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const restore = async () => {
    setBusy(true);
    setError(null);
    try {
      const res = await drawerRequest('/api/backup/restore', { method: 'POST', body: { path: entry.path } });
      if (res.ok) {
        onRestored();
        return;
      }
      setError(`Restore failed: ${(await detailOf(res)) ?? `the server answered ${res.status}`}. Your database was not changed.`);
    } catch {
      setError('Restore failed: could not reach the local server. Your database was not changed.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div role="listitem" style={{ padding: '6px 0', borderBottom: '1px solid var(--border-sub)' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11.5, color: 'var(--text-body)' }}>
        <span style={{ ...hintStyle, width: 70 }}>{entry.source === 'local' ? 'Local' : 'Custom Path'}</span>
        <span style={{ width: 44, color: entry.manual ? 'var(--accent-lit)' : 'var(--text-muted)' }}>{entry.manual ? 'Manual' : 'Auto'}</span>
        <span style={{ flex: 1, minWidth: 0, fontVariantNumeric: 'tabular-nums' }}>{when(entry)}</span>
        <span style={{ ...hintStyle, fontVariantNumeric: 'tabular-nums' }}>{entry.size_kb} KB</span>
        {!asking && (
          <Button style={{ padding: '2px 8px' }} onClick={() => setAsking(true)}>
            Restore
          </Button>
        )}
      </div>
      {asking && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 6 }}>
          <span style={{ flex: 1, fontSize: 11.5, color: 'var(--text-primary)' }}>Restore to {when(entry)}?</span>
          <Button tone="danger" disabled={busy} onClick={() => void restore()}>
            {busy ? '…' : 'Confirm'}
          </Button>
          <Button
            onClick={() => {
              setAsking(false);
              setError(null);
            }}
          >
            Cancel
          </Button>
        </div>
      )}
      <ErrorLine text={error} />
    </div>
  );
}

function Restore() {
  const [open, setOpen] = useState(false);
  const [entries, setEntries] = useState<BackupEntry[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [restored, setRestored] = useState(false);

  const load = async () => {
    setLoading(true);
    setError(null);
    try {
      const res = await drawerRequest('/api/backup/list');
      if (!res.ok) throw new Error(String(res.status));
      setEntries(joinBackupLists(await jsonBody(res)));
    } catch {
      setError('Could not load the backups.');
    } finally {
      setLoading(false);
    }
  };

  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => {
          const next = !open;
          setOpen(next);
          if (next && entries === null && !loading) void load();
        }}
        style={{ display: 'flex', alignItems: 'center', gap: 7, border: 'none', background: 'transparent', padding: 0, cursor: 'pointer', fontFamily: 'inherit', color: 'var(--text-primary)', fontSize: 12, fontWeight: 600 }}
      >
        Restore
        <span aria-hidden="true" style={{ fontSize: 11, color: 'var(--text-muted)', transform: open ? 'rotate(180deg)' : 'none' }}>
          ▾
        </span>
      </button>
      {open &&
        (restored ? (
          <div role="status" style={okStyle}>
            Restore complete. Restart Tamsel to apply.
          </div>
        ) : (
          <div style={{ marginTop: 8 }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <Button disabled={loading} onClick={() => void load()}>
                {loading ? 'Loading…' : entries === null ? 'Load Backups' : 'Refresh'}
              </Button>
              {entries !== null && entries.length > 0 && <span style={hintStyle}>{entries.length} backup(s) found</span>}
            </div>
            <ErrorLine text={error} />
            {entries !== null && entries.length === 0 && <div style={{ ...hintStyle, marginTop: 8 }}>No backups found.</div>}
            {entries !== null && entries.length > 0 && (
              <div role="list" aria-label="Backups" style={{ marginTop: 6 }}>
                {entries.map((e) => (
                  <BackupRow key={`${e.source}:${e.path}`} entry={e} onRestored={() => setRestored(true)} />
                ))}
              </div>
            )}
          </div>
        ))}
    </div>
  );
}

export function StorageGroup({ keepDays, onKeepDays }: { keepDays: number; onKeepDays: (days: number) => void }) {
  const choose = (days: number) => {
    onKeepDays(days);
    void drawerRequest('/api/backup/keep-days', { method: 'PUT', body: { keep_days: days } }).catch(() => {});
  };
  return (
    <Section title="Backup" color={COLOR}>
      <BackupNow />
      <Field label="Retention" hint="How long to keep backups. Older ones are pruned automatically.">
        <OptionRow options={RETENTION_CHOICES.map((d) => ({ value: d, label: `${d} days` }))} value={keepDays} onChange={choose} />
        <p style={{ ...hintStyle, margin: '8px 0 0' }}>
          Each sync makes an automatic backup, one per day: a later backup on the same day replaces that day's file. Backups older
          than the retention window are deleted whenever a backup is made.
        </p>
      </Field>
      <Restore />
    </Section>
  );
}
