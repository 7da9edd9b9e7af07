// What the page reads from the sidecar's sync log: how far the sync has come, which broker it
// talks to, and what the last sync left behind. The log's wording is the sidecar's.

export const BROKER_NAMES: Readonly<Record<string, string>> = {
  tastytrade: 'TastyTrade',
  alpaca: 'Alpaca',
};

/** The sidecar's sync state (GET /sync/status). */
export interface SyncStatus {
  status: 'idle' | 'syncing' | 'error' | string;
  last_sync: string | null;
  error: string | null;
  warnings: string[];
  account_number: string | null;
}

/** The sync log (GET /sync/log). */
export interface SyncLogAnswer {
  running: boolean;
  lines: string[];
  elapsed_seconds: number;
  last_completed: string | null;
}

const COMPLETE = '→ Complete';
const ACCOUNT_COUNT = /→ (\d+) account\(s\) to sync/;
// "Syncing [<broker>/<account>] → Done": only the per-account lines have a "/" in the brackets.
const ACCOUNT_DONE = /Syncing \[[^\]]*\/[^\]]*\] → Done/;
const ACCOUNT_STARTING = /Syncing \[[^\]]*\/[^\]]*\] → Starting/;
const BROKER_WORD = /Syncing \[(\w+)/i;

/** Until the log names its accounts, the estimate creeps towards this. */
const EARLY_CAP = 0.08;
/** Never "done" before the log says so. */
const RUNNING_CAP = 0.95;
/** An account typically takes about this long (s); the bar fills its share over it. */
const ACCOUNT_SECONDS = 60;
const ACCOUNT_FILL_SECONDS = 50;

/** The fraction done (0 to 1) of a sync from its log lines and its elapsed seconds. */
export function estimateSyncProgress(lines: readonly string[], elapsedSeconds: number): number {
  if (lines.some((l) => l.includes(COMPLETE))) return 1;
  const t = Number.isFinite(elapsedSeconds) ? Math.max(0, elapsedSeconds) : 0;
  let accounts = 0;
  for (const line of lines) {
    const m = ACCOUNT_COUNT.exec(line);
    if (m) {
      accounts = Number(m[1]);
      break;
    }
  }
  if (accounts <= 0) return Math.min(t / 20, EARLY_CAP);
  const done = lines.filter((l) => ACCOUNT_DONE.test(l)).length;
  const started = lines.filter((l) => ACCOUNT_STARTING.test(l)).length;
  const step = 0.85 / accounts;
  const base = 0.1 + done * step;
  if (started > done) {
    const underWay = Math.max(0, t - ACCOUNT_SECONDS * done);
    return Math.min(base + step * Math.min(underWay / ACCOUNT_FILL_SECONDS, RUNNING_CAP), RUNNING_CAP);
  }
  return Math.min(base, RUNNING_CAP);
}

/** The broker the log last spoke of, by its display name; "broker" when it names none. */
export function syncBrokerName(lines: readonly string[]): string {
  for (let i = lines.length - 1; i >= 0; i--) {
    const m = BROKER_WORD.exec(lines[i] ?? '');
    if (m?.[1]) return BROKER_NAMES[m[1].toLowerCase()] ?? m[1];
  }
  return 'broker';
}

/** "1 warning", "3 warnings". */
export function plural(n: number, word: string, many = `${word}s`): string {
  return `${n} ${n === 1 ? word : many}`;
}

/**
 * The failure to show: this page's own, else that of a sync that failed as a whole as the
 * sidecar remembers it (also one from before this page started).
 */
export function lastSyncFailure(syncError: string | null, status: SyncStatus | null): string | null {
  if (syncError) return syncError;
  if (status?.status === 'error') return status.error || 'Sync failed';
  return null;
}

/** What the sidebar says after a sync that found no broker to sync with. */
export const NO_BROKER_TEXT = 'No broker connected — connect one in Settings → Connections';

/** True when the log of a sync says it had no broker to sync with (all accounts or one). */
export function syncedNoBroker(lines: readonly string[]): boolean {
  return lines.some((l) => l.includes('No broker connected') || l.includes('No connected broker for account'));
}

/** Reads an answer of the status route; anything unusable is no status. */
export function asSyncStatus(value: unknown): SyncStatus | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  return {
    status: typeof v.status === 'string' ? v.status : 'idle',
    last_sync: typeof v.last_sync === 'string' ? v.last_sync : null,
    error: typeof v.error === 'string' ? v.error : null,
    warnings: Array.isArray(v.warnings) ? v.warnings.filter((w): w is string => typeof w === 'string') : [],
    account_number: typeof v.account_number === 'string' ? v.account_number : null,
  };
}

/** Reads an answer of the log route; a malformed one counts as a sync that is not running. */
export function asSyncLog(value: unknown): SyncLogAnswer {
  const v = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const elapsed = typeof v.elapsed_seconds === 'number' && Number.isFinite(v.elapsed_seconds) ? v.elapsed_seconds : 0;
  return {
    running: v.running === true,
    lines: Array.isArray(v.lines) ? v.lines.map((l) => (typeof l === 'string' ? l : String(l))) : [],
    elapsed_seconds: elapsed,
    last_completed: typeof v.last_completed === 'string' ? v.last_completed : null,
  };
}
