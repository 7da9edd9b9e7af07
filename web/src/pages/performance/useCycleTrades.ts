import { useCallback, useRef, useState } from 'react';
import { api } from '../../api/api';
import type { CycleTrade } from '../../lib/wheelCycles';

export type CycleTradesEntry = { status: 'loading' } | { status: 'loaded'; trades: CycleTrade[] } | { status: 'failed' };

/**
 * Each cycle's trades, fetched the first time they are asked for and kept while the page
 * lives; a failed fetch is tried again at the next ask.
 */
export function useCycleTrades() {
  const [entries, setEntries] = useState<ReadonlyMap<number, CycleTradesEntry>>(() => new Map());
  const known = useRef(new Map<number, CycleTradesEntry['status']>());

  const set = (id: number, entry: CycleTradesEntry) => {
    known.current.set(id, entry.status);
    setEntries((m) => new Map(m).set(id, entry));
  };

  const load = useCallback((id: number) => {
    const status = known.current.get(id);
    if (status === 'loading' || status === 'loaded') return;
    set(id, { status: 'loading' });
    api.cycleTrades<{ trades?: CycleTrade[] }>(id).then(
      (answer) => set(id, { status: 'loaded', trades: Array.isArray(answer?.trades) ? answer.trades : [] }),
      () => set(id, { status: 'failed' }),
    );
  }, []);

  return { entries, load };
}
