// One screen's run as the page follows it: started here or found running when the page opens,
// its log polled every 5 s with the elapsed count ticking between polls, ended by its log or by Stop.

import { useCallback, useEffect, useRef, useState } from 'react';

export const RUN_POLL_MS = 5000;
const TICK_MS = 1000;

export interface RunLog {
  running: boolean;
  lines: string[];
  elapsed_seconds: number;
  last_completed?: string | null;
  /** The put screen's filter values per set, those of the run that chose its results. */
  params?: unknown;
  /** The values a screen applies to what a run's overrides leave out, per mode. */
  defaults?: unknown;
  /** The latest run that ended, whatever its result; the sidecar keeps it across restarts. */
  last_run?: { finished_at?: string; status?: string; outcome?: string } | null;
}

export interface RunSlotRoutes {
  log: () => Promise<RunLog>;
  stop?: () => Promise<unknown>;
  /** Reloads the screen's results after a run ended by itself. */
  onEnded: () => void;
}

export interface RunSlot {
  running: boolean;
  lines: string[];
  elapsed: number;
  lastCompleted: string | null;
  /** When this page saw the last run end by itself (a failed run has no completion time). */
  endedAt: string | null;
  /** The latest log's `params` and `defaults`, as served; null before any log. */
  params: unknown;
  defaults: unknown;
  /** Starts a run with `start`; an answer "started" or "already_running" begins following it. */
  start: (start: () => Promise<{ status?: string } | null>) => Promise<void>;
  stop: () => Promise<void>;
}

function isRunLog(value: unknown): value is RunLog {
  return value !== null && typeof value === 'object' && typeof (value as RunLog).running === 'boolean';
}

const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export function useRunSlot(routes: RunSlotRoutes): RunSlot {
  const routesRef = useRef(routes);
  useEffect(() => {
    routesRef.current = routes;
  });
  const [running, setRunning] = useState(false);
  const [lines, setLines] = useState<string[]>([]);
  const [elapsed, setElapsed] = useState(0);
  const [lastCompleted, setLastCompleted] = useState<string | null>(null);
  const [endedAt, setEndedAt] = useState<string | null>(null);
  const [params, setParams] = useState<unknown>(null);
  const [defaults, setDefaults] = useState<unknown>(null);
  const completed = useRef<string | null>(null);
  const timers = useRef<{ poll: ReturnType<typeof setInterval>; tick: ReturnType<typeof setInterval> } | null>(null);
  const alive = useRef(true);

  const stopTimers = useCallback(() => {
    if (!timers.current) return;
    clearInterval(timers.current.poll);
    clearInterval(timers.current.tick);
    timers.current = null;
  }, []);

  const take = useCallback((log: RunLog) => {
    if (Array.isArray(log.lines)) setLines(log.lines);
    if (typeof log.elapsed_seconds === 'number') setElapsed(log.elapsed_seconds);
    if (typeof log.last_completed === 'string') {
      completed.current = log.last_completed;
      setLastCompleted(log.last_completed);
    }
    if (log.params !== undefined) setParams(log.params);
    if (log.defaults !== undefined) setDefaults(log.defaults);
  }, []);

  const poll = useCallback(async () => {
    let log: unknown;
    try {
      log = await routesRef.current.log();
    } catch {
      return; // The next poll tries again.
    }
    // A Stop or the end of the page came first.
    if (!alive.current || !timers.current || !isRunLog(log)) return;
    const completedBefore = completed.current;
    take(log);
    if (!log.running) {
      stopTimers();
      setRunning(false);
      // The sidecar's own time when this run moved it on; else (a failed run keeps the older
      // completion) the moment the end was seen.
      const completedNow = typeof log.last_completed === 'string' && log.last_completed !== completedBefore;
      setEndedAt(completedNow ? log.last_completed! : new Date().toISOString());
      routesRef.current.onEnded();
    }
  }, [stopTimers, take]);

  const follow = useCallback(() => {
    stopTimers();
    setRunning(true);
    timers.current = {
      poll: setInterval(() => {
        if (!hidden()) void poll();
      }, RUN_POLL_MS),
      tick: setInterval(() => {
        if (!hidden()) setElapsed((e) => e + 1);
      }, TICK_MS),
    };
  }, [poll, stopTimers]);

  // A run started before the page opened is picked up from its log.
  useEffect(() => {
    alive.current = true;
    routesRef.current
      .log()
      .then((log) => {
        if (!alive.current || !isRunLog(log)) return;
        if (timers.current) return;
        // The lines of the last run, finished or not: the screen shows how it ended, and when
        // (a failed run has no completion time of its own).
        take(log);
        if (log.running) follow();
        else if (typeof log.last_run?.finished_at === 'string') setEndedAt(log.last_run.finished_at);
      })
      .catch(() => {});
    return () => {
      alive.current = false;
      stopTimers();
    };
  }, [follow, stopTimers, take]);

  const start = useCallback(
    async (begin: () => Promise<{ status?: string } | null>) => {
      let answer: { status?: string } | null;
      try {
        answer = await begin();
      } catch {
        return; // Refused or failed: nothing changes.
      }
      if (!alive.current) return;
      if (answer?.status === 'started' || answer?.status === 'already_running') {
        setLines([]);
        setElapsed(0);
        follow();
      }
    },
    [follow],
  );

  const stop = useCallback(async () => {
    try {
      await routesRef.current.stop?.();
    } catch {
      // The slot stops following either way; the next visit reads the log again.
    }
    if (!alive.current) return;
    stopTimers();
    setRunning(false);
  }, [stopTimers]);

  return { running, lines, elapsed, lastCompleted, endedAt, params, defaults, start, stop };
}
