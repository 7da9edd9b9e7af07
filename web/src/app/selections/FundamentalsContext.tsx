import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { requestEventStream, type StreamEvent } from '../../api/eventStream';

export interface FundamentalsContextValue {
  symbol: string | null;
  text: string;
  loading: boolean;
  error: string | null;
  run: (symbol: string) => void;
  clear: () => void;
}

export const FundamentalsContext = createContext<FundamentalsContextValue | null>(null);

interface Brief {
  symbol: string | null;
  text: string;
  loading: boolean;
  error: string | null;
}

const EMPTY: Brief = { symbol: null, text: '', loading: false, error: null };

/** One streamed fundamentals brief per window; a new one aborts the one still running. */
export function FundamentalsProvider({ children }: { children: ReactNode }) {
  const [brief, setBrief] = useState<Brief>(EMPTY);
  const running = useRef<AbortController | null>(null);

  const abortRunning = () => {
    running.current?.abort();
    running.current = null;
  };

  const run = useCallback((symbol: string) => {
    abortRunning();
    const controller = new AbortController();
    running.current = controller;
    const mine = () => running.current === controller && !controller.signal.aborted;
    setBrief({ symbol, text: '', loading: true, error: null });

    const onEvent = (event: StreamEvent) => {
      if (!mine()) return;
      if (typeof event.text === 'string') {
        const piece = event.text;
        setBrief((b) => ({ ...b, text: b.text + piece }));
      }
      if (event.error !== undefined && event.error !== null) {
        const message = String(event.error);
        setBrief((b) => ({ ...b, error: message }));
      }
    };

    void (async () => {
      try {
        const path = `/api/intel/${encodeURIComponent(symbol)}/fundamentals`;
        await requestEventStream(path, { signal: controller.signal }, onEvent, 'Error: ');
      } catch (err) {
        if (mine()) setBrief((b) => ({ ...b, error: err instanceof Error ? err.message : String(err) }));
      } finally {
        if (mine()) {
          setBrief((b) => ({ ...b, loading: false }));
          running.current = null;
        }
      }
    })();
  }, []);

  const clear = useCallback(() => {
    abortRunning();
    setBrief(EMPTY);
  }, []);

  useEffect(() => abortRunning, []);

  const value = useMemo(() => ({ ...brief, run, clear }), [brief, run, clear]);
  return <FundamentalsContext.Provider value={value}>{children}</FundamentalsContext.Provider>;
}

export function useFundamentals(): FundamentalsContextValue {
  const ctx = useContext(FundamentalsContext);
  if (!ctx) throw new Error('useFundamentals must be used inside FundamentalsProvider');
  return ctx;
}
