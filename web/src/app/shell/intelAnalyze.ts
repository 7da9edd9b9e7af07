// "Analyze this symbol" across windows: the window where the action was taken navigates by
// itself and tells the others, one of which shows the symbol in Intel.

import { useEffect, useRef } from 'react';
import { emit, listen, windowLabel } from '../../host';

export const INTEL_ANALYZE_EVENT = 'intel-analyze';

export interface IntelAnalyzePayload {
  symbol: string;
  from: string;
}

export function emitIntelAnalyze(symbol: string): void {
  emit(INTEL_ANALYZE_EVENT, { symbol, from: windowLabel() } satisfies IntelAnalyzePayload);
}

/** Calls `handler` with the symbol of every `intel-analyze` that another window sends. */
export function useIntelAnalyzeListener(handler: (symbol: string) => void): void {
  const handlerRef = useRef(handler);
  useEffect(() => {
    handlerRef.current = handler;
  });
  useEffect(
    () =>
      listen(INTEL_ANALYZE_EVENT, (payload) => {
        if (payload === null || typeof payload !== 'object') return;
        const { symbol, from } = payload as Partial<IntelAnalyzePayload>;
        if (typeof symbol !== 'string' || symbol === '' || from === windowLabel()) return;
        handlerRef.current(symbol);
      }),
    [],
  );
}

/**
 * Whether this window shows a symbol analysed elsewhere: the Intel popout does; the main
 * window does while no Intel popout is open; other popouts never do.
 */
export function showsAnalyzedSymbol(ownPopoutRoute: string | null, openPopouts: ReadonlySet<string>): boolean {
  if (ownPopoutRoute === '/intel') return true;
  return ownPopoutRoute === null && !openPopouts.has('/intel');
}
