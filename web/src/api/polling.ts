// Views load and refresh their data with `usePolling`. With a cache key, every view of the
// window that asks for the same key shares one entry: one request, one timer, one result.

import { useCallback, useEffect, useRef, useState } from 'react';

const STARTUP_RETRY_DELAY_MS = 800;
/** Silent retries of a shared entry before its first success (the sidecar may still be starting). */
const MAX_STARTUP_RETRIES = 12;
/** How long the first fetch of a hook without a key keeps retrying. */
const OWN_RETRY_WINDOW_MS = 10000;
const MAX_ENTRIES = 50;

let defaultPollIntervalMs = 60000;

/** Called by the settings provider with the user's refresh period. */
export function setDefaultPollInterval(ms: number): void {
  if (Number.isFinite(ms) && ms > 0) defaultPollIntervalMs = ms;
}

export function getDefaultPollInterval(): number {
  return defaultPollIntervalMs;
}

export interface PollState<T> {
  data: T | null;
  loading: boolean;
  error: string | null;
}

export interface PollingResult<T> extends PollState<T> {
  /** Fetches at once; resolves when that fetch has ended (it never rejects). */
  refresh: () => Promise<void>;
}

export type PollingOptions = number | { intervalMs?: number; cacheKey?: string };

type Listener = (state: PollState<unknown>) => void;

interface Entry {
  data: unknown;
  loading: boolean;
  error: string | null;
  inflight: Promise<void> | null;
  /** A fetch queued behind the running one by a refresh, so that it sees later changes. */
  followUp: Promise<void> | null;
  listeners: Set<Listener>;
  timerId: ReturnType<typeof setInterval> | null;
  intervalMs: number;
  fetcher: () => Promise<unknown>;
  orphanedAt: number | null;
  startupRetries: number;
  succeeded: boolean;
  evicted: boolean;
}

const cache = new Map<string, Entry>();
let visibilityHandlerInstalled = false;

function errorMessage(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  return 'Fetch failed';
}

function isDocumentVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function snapshot(entry: Entry): PollState<unknown> {
  return { data: entry.data, loading: entry.loading, error: entry.error };
}

function notify(entry: Entry): void {
  const state = snapshot(entry);
  for (const listener of [...entry.listeners]) listener(state);
}

async function attempt(entry: Entry): Promise<void> {
  for (;;) {
    try {
      // The latest fetcher, also for a retry: a view may have re-rendered meanwhile.
      const data = await entry.fetcher();
      entry.data = data;
      entry.error = null;
      entry.loading = false;
      entry.succeeded = true;
      notify(entry);
      return;
    } catch (err) {
      if (!entry.succeeded && entry.startupRetries < MAX_STARTUP_RETRIES && !entry.evicted) {
        entry.startupRetries += 1;
        await delay(STARTUP_RETRY_DELAY_MS);
        if (entry.evicted) return;
        continue;
      }
      // Old data stays; the error shows beside it.
      entry.error = errorMessage(err);
      entry.loading = false;
      notify(entry);
      return;
    }
  }
}

/**
 * Fetches an entry, joining the fetch in progress. A `fresh` fetch (a refresh after a change)
 * that finds one running queues one more after it, since the running one may predate the change.
 */
function fetchEntry(entry: Entry, fresh = false): Promise<void> {
  if (entry.inflight) {
    if (!fresh) return entry.inflight;
    entry.followUp ??= entry.inflight.then(() => {
      entry.followUp = null;
      return fetchEntry(entry);
    });
    return entry.followUp;
  }
  const running = attempt(entry).finally(() => {
    if (entry.inflight === running) entry.inflight = null;
  });
  entry.inflight = running;
  return running;
}

function startTimer(entry: Entry): void {
  if (entry.timerId !== null) return;
  entry.timerId = setInterval(() => void fetchEntry(entry), entry.intervalMs);
}

function stopTimer(entry: Entry): void {
  if (entry.timerId === null) return;
  clearInterval(entry.timerId);
  entry.timerId = null;
}

/** Drops the oldest unsubscribed entries beyond the cap; subscribed ones always stay. */
function evict(): void {
  const excess = cache.size - MAX_ENTRIES;
  if (excess <= 0) return;
  const orphans = [...cache.entries()]
    .filter(([, e]) => e.orphanedAt !== null)
    .sort(([, a], [, b]) => (a.orphanedAt ?? 0) - (b.orphanedAt ?? 0))
    .slice(0, excess);
  for (const [key, entry] of orphans) {
    entry.evicted = true;
    stopTimer(entry);
    cache.delete(key);
  }
}

function onVisibilityChange(): void {
  if (!isDocumentVisible()) {
    for (const entry of cache.values()) stopTimer(entry);
    return;
  }
  for (const entry of cache.values()) {
    if (entry.listeners.size > 0 && entry.timerId === null) {
      void fetchEntry(entry);
      startTimer(entry);
    }
  }
}

function installVisibilityHandler(): void {
  if (visibilityHandlerInstalled || typeof document === 'undefined') return;
  visibilityHandlerInstalled = true;
  document.addEventListener('visibilitychange', onVisibilityChange);
}

function createEntry(intervalMs: number, fetcher: () => Promise<unknown>): Entry {
  return {
    data: null,
    loading: true,
    error: null,
    inflight: null,
    followUp: null,
    listeners: new Set(),
    timerId: null,
    intervalMs,
    fetcher,
    orphanedAt: null,
    startupRetries: 0,
    succeeded: false,
    evicted: false,
  };
}

/** Fetches every shared entry that a view still shows; called after a sync has ended well. */
export function refreshAllPolling(): Promise<void> {
  const pending: Promise<void>[] = [];
  for (const entry of cache.values()) {
    if (entry.listeners.size > 0) pending.push(fetchEntry(entry, true));
  }
  return Promise.all(pending).then(() => undefined);
}

/** Forgets every shared entry and stops their timers. Tests only: the cache lives as long as the page. */
export function resetPollingCacheForTests(): void {
  for (const entry of cache.values()) {
    entry.evicted = true;
    stopTimer(entry);
  }
  cache.clear();
}

const INITIAL: PollState<never> = { data: null, loading: true, error: null };

function useSharedPolling<T>(cacheKey: string | null, fetcher: () => Promise<T>, intervalMs: number): PollingResult<T> {
  const fetcherRef = useRef<() => Promise<T>>(fetcher);
  const [state, setState] = useState<PollState<unknown>>(() => {
    const entry = cacheKey ? cache.get(cacheKey) : undefined;
    return entry ? snapshot(entry) : INITIAL;
  });

  // Every render hands the entry this view's latest fetcher. Declared first, so that a
  // change of key subscribes with the fetcher of the render that brought the new key.
  useEffect(() => {
    fetcherRef.current = fetcher;
    const entry = cacheKey ? cache.get(cacheKey) : undefined;
    if (entry && entry.listeners.size > 0) entry.fetcher = fetcher;
  });

  useEffect(() => {
    if (!cacheKey) return;
    installVisibilityHandler();
    let entry = cache.get(cacheKey);
    if (!entry) {
      entry = createEntry(intervalMs, fetcherRef.current);
      cache.set(cacheKey, entry);
      evict();
    }
    const subscribed = entry;
    const listener: Listener = (s) => setState(s);
    subscribed.listeners.add(listener);
    subscribed.orphanedAt = null;
    setState(snapshot(subscribed));
    subscribed.fetcher = fetcherRef.current;
    void fetchEntry(subscribed);
    if (subscribed.timerId === null && isDocumentVisible()) startTimer(subscribed);
    return () => {
      subscribed.listeners.delete(listener);
      if (subscribed.listeners.size === 0) {
        stopTimer(subscribed);
        subscribed.orphanedAt = Date.now();
        evict();
      }
    };
    // A new period is handled by the effect below: it must not resubscribe the view.
  }, [cacheKey]);

  useEffect(() => {
    if (!cacheKey) return;
    const entry = cache.get(cacheKey);
    if (!entry || entry.intervalMs === intervalMs) return;
    entry.intervalMs = intervalMs;
    if (entry.timerId !== null) {
      stopTimer(entry);
      startTimer(entry);
      void fetchEntry(entry);
    }
  }, [cacheKey, intervalMs]);

  const refresh = useCallback((): Promise<void> => {
    const entry = cacheKey ? cache.get(cacheKey) : undefined;
    if (!entry) return Promise.resolve();
    entry.fetcher = fetcherRef.current;
    return fetchEntry(entry, true);
  }, [cacheKey]);

  return { ...(state as PollState<T>), refresh };
}

function useOwnPolling<T>(enabled: boolean, fetcher: () => Promise<T>, intervalMs: number): PollingResult<T> {
  // A new fetcher starts polling afresh: that is how a view reloads when its inputs (account,
  // symbol, book) change, so views keep their fetchers with useCallback over those inputs.
  const fetcherRef = useRef(fetcher);
  useEffect(() => {
    fetcherRef.current = fetcher;
  });
  const [state, setState] = useState<PollState<T>>(INITIAL);
  const runRef = useRef<(first: boolean) => Promise<void>>(() => Promise.resolve());

  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    let generation = 0;
    let timer: ReturnType<typeof setInterval> | null = null;
    const retryTimers = new Set<ReturnType<typeof setTimeout>>();

    const run = (first: boolean): Promise<void> => {
      const gen = ++generation;
      const began = Date.now();
      return new Promise<void>((settled) => {
        const tryOnce = () => {
          fetcherRef.current().then(
            (data) => {
              if (alive && gen === generation) setState({ data, error: null, loading: false });
              settled();
            },
            (err: unknown) => {
              const current = alive && gen === generation;
              if (current && first && Date.now() - began < OWN_RETRY_WINDOW_MS) {
                const t = setTimeout(() => {
                  retryTimers.delete(t);
                  tryOnce();
                }, STARTUP_RETRY_DELAY_MS);
                retryTimers.add(t);
                return;
              }
              if (current) setState((s) => ({ data: s.data, error: errorMessage(err), loading: false }));
              settled();
            },
          );
        };
        tryOnce();
      });
    };
    const start = () => {
      timer ??= setInterval(() => void run(false), intervalMs);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => {
      if (!isDocumentVisible()) {
        stop();
      } else if (timer === null) {
        void run(false);
        start();
      }
    };

    setState(INITIAL);
    void run(true);
    if (isDocumentVisible()) start();
    document.addEventListener('visibilitychange', onVisibility);
    runRef.current = run;
    return () => {
      alive = false;
      stop();
      for (const t of retryTimers) clearTimeout(t);
      document.removeEventListener('visibilitychange', onVisibility);
      runRef.current = () => Promise.resolve();
    };
  }, [enabled, intervalMs, fetcher]);

  const refresh = useCallback(() => runRef.current(false), []);
  return { ...state, refresh };
}

/**
 * Loads data with `fetcher` and refreshes it every period (default: the user's refresh setting,
 * read at every render). Options: the period in ms, or {intervalMs, cacheKey}; with a cache key
 * the view shares the window's entry of that key. Polling pauses while the window is hidden.
 */
export function usePolling<T>(fetcher: () => Promise<T>, options?: PollingOptions): PollingResult<T> {
  const intervalMs =
    typeof options === 'number' ? options : (options?.intervalMs ?? defaultPollIntervalMs);
  const cacheKey = typeof options === 'object' && options.cacheKey ? options.cacheKey : null;
  const shared = useSharedPolling(cacheKey, fetcher, intervalMs);
  const own = useOwnPolling(cacheKey === null, fetcher, intervalMs);
  return cacheKey === null ? own : shared;
}
