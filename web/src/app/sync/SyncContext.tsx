import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api } from '../../api/api';
import { refreshAllPolling, usePolling } from '../../api/polling';
import { AccountContext } from '../selections/AccountContext';
import { asSyncLog, asSyncStatus, type SyncStatus } from './syncProgress';

const STATUS_IDLE_MS = 60000;
const STATUS_SYNCING_MS = 2000;
const LOG_POLL_MS = 3000;
const TICK_MS = 1000;

/** What `handleSync` may name: one account (and its broker), or nothing for all accounts. */
export interface SyncRequest {
  account_number: string;
  broker?: string;
}

export interface SyncContextValue {
  syncStatus: SyncStatus | null;
  syncing: boolean;
  syncError: string | null;
  syncLog: string[];
  syncElapsed: number;
  showSyncModal: boolean;
  setShowSyncModal: (show: boolean) => void;
  handleSync: (body?: SyncRequest) => Promise<void>;
  refreshSyncStatus: () => Promise<void>;
}

export const SyncContext = createContext<SyncContextValue | null>(null);

function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

const fetchStatus = () => api.syncStatus().then(asSyncStatus);

/**
 * The page's one view of the sidecar's sync: polls the status, starts syncs, follows the log
 * while one runs, and reloads every view when a sync has ended well.
 */
export function SyncProvider({ children }: { children: ReactNode }) {
  const [intervalMs, setIntervalMs] = useState(STATUS_IDLE_MS);
  const status = usePolling(fetchStatus, { cacheKey: 'syncStatus', intervalMs });
  const syncStatus = status.data;
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [syncLog, setSyncLog] = useState<string[]>([]);
  const [syncElapsed, setSyncElapsed] = useState(0);
  const [showSyncModal, setShowSyncModal] = useState(false);

  const refreshRef = useRef(status.refresh);
  refreshRef.current = status.refresh;
  // The account list is not a polled view: a sync that found accounts (or lost them) reloads it
  // itself. Optional so that the provider also stands without the account provider.
  const accountsCtx = useContext(AccountContext);
  const refreshAccountsRef = useRef(accountsCtx?.refreshAccounts);
  refreshAccountsRef.current = accountsCtx?.refreshAccounts;
  const syncingRef = useRef(false);
  const follow = useRef<{ log: ReturnType<typeof setInterval>; tick: ReturnType<typeof setInterval> } | null>(null);
  const alive = useRef(true);

  const setSyncingBoth = (value: boolean) => {
    syncingRef.current = value;
    setSyncing(value);
  };

  const stopFollowing = useCallback(() => {
    if (!follow.current) return;
    clearInterval(follow.current.log);
    clearInterval(follow.current.tick);
    follow.current = null;
  }, []);

  /**
   * The sync has ended: the outcome is shown from the final status only, so the page keeps
   * "syncing" until that status is in (an older one would read "Sync Complete" a moment before
   * its warnings or failed account arrive). A failure takes the status's error; a good end
   * reloads every view.
   */
  const finish = useCallback(
    async (lines: string[]) => {
      stopFollowing();
      // Whatever the end: a sync that failed on one account may still have found another.
      void refreshAccountsRef.current?.();
      const failed = lines.some((l) => l.includes('ERROR'));
      try {
        await refreshRef.current();
        if (failed) {
          const after = await fetchStatus();
          if (alive.current && after?.error) setSyncError(after.error);
        }
      } catch {
        // The log already shows how it ended; the next status poll brings the rest.
      }
      if (!alive.current) return;
      setSyncingBoth(false);
      // Every shown entry; after a failure only the status, so no view reloads.
      if (!failed) void refreshAllPolling();
    },
    [stopFollowing],
  );

  const readLog = useCallback(async () => {
    try {
      const answer = asSyncLog(await api.syncLog());
      if (!alive.current || !follow.current) return;
      setSyncLog(answer.lines);
      setSyncElapsed(answer.elapsed_seconds);
      // The local count goes on from the log's figure, a full second after it.
      clearInterval(follow.current.tick);
      follow.current.tick = setInterval(() => setSyncElapsed((s) => s + 1), TICK_MS);
      if (!answer.running) await finish(answer.lines);
    } catch {
      // The next status poll picks a running sync up again.
      if (!alive.current) return;
      stopFollowing();
      setSyncingBoth(false);
    }
  }, [finish, stopFollowing]);

  const startFollowing = useCallback(() => {
    stopFollowing();
    follow.current = {
      log: setInterval(() => void readLog(), LOG_POLL_MS),
      tick: setInterval(() => setSyncElapsed((s) => s + 1), TICK_MS),
    };
  }, [readLog, stopFollowing]);

  // A sync that this page did not start (another window, the desk program) is followed too.
  useEffect(() => {
    if (syncStatus?.status !== 'syncing' || follow.current) return;
    setSyncingBoth(true);
    setSyncError(null);
    startFollowing();
    void readLog();
  }, [syncStatus, startFollowing, readLog]);

  // Every 2 s while the sidecar says it syncs, else every minute.
  useEffect(() => {
    setIntervalMs(syncStatus?.status === 'syncing' ? STATUS_SYNCING_MS : STATUS_IDLE_MS);
  }, [syncStatus]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      stopFollowing();
    };
  }, [stopFollowing]);

  const handleSync = useCallback(
    async (body?: SyncRequest) => {
      if (syncingRef.current) {
        setShowSyncModal(true);
        return;
      }
      setSyncingBoth(true);
      setSyncError(null);
      setSyncLog([]);
      setSyncElapsed(0);
      try {
        await api.sync(body ?? {});
      } catch (err) {
        if (!alive.current) return;
        setSyncingBoth(false);
        setSyncError(messageOf(err, 'Sync failed'));
        return;
      }
      if (!alive.current) return;
      startFollowing();
      await refreshRef.current();
      // The first lines at once, so the modal names the broker before the first 3 s are up.
      if (follow.current) await readLog();
    },
    [startFollowing, readLog],
  );

  const refreshSyncStatus = useCallback(() => refreshRef.current(), []);

  const value = useMemo<SyncContextValue>(
    () => ({
      syncStatus,
      syncing,
      syncError,
      syncLog,
      syncElapsed,
      showSyncModal,
      setShowSyncModal,
      handleSync,
      refreshSyncStatus,
    }),
    [syncStatus, syncing, syncError, syncLog, syncElapsed, showSyncModal, handleSync, refreshSyncStatus],
  );
  return <SyncContext.Provider value={value}>{children}</SyncContext.Provider>;
}

export function useSync(): SyncContextValue {
  const ctx = useContext(SyncContext);
  if (!ctx) throw new Error('useSync must be used within a SyncProvider');
  return ctx;
}
