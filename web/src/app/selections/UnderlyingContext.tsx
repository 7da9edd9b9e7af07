import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { broadcastSidebarSync, useSidebarSyncListener, useSidebarSyncResponder } from '../windowSync';

type UnderlyingUpdate = string | null | ((previous: string | null) => string | null);

export interface UnderlyingContextValue {
  underlying: string | null;
  setUnderlying: (update: UnderlyingUpdate) => void;
}

export const UnderlyingContext = createContext<UnderlyingContextValue | null>(null);

export function UnderlyingProvider({ children }: { children: ReactNode }) {
  const [underlying, setState] = useState<string | null>(null);
  const latest = useRef(underlying);
  latest.current = underlying;

  const setUnderlying = useCallback((update: UnderlyingUpdate) => {
    // Resolved here, not inside a state updater, so that exactly the stored value is broadcast.
    const next = typeof update === 'function' ? update(latest.current) : update;
    latest.current = next;
    setState(next);
    broadcastSidebarSync('underlying', next);
  }, []);

  useSidebarSyncListener('underlying', (value) => {
    const next = typeof value === 'string' && value !== '' ? value : null;
    latest.current = next;
    setState(next);
  });
  useSidebarSyncResponder('underlying', underlying);

  const value = useMemo(() => ({ underlying, setUnderlying }), [underlying, setUnderlying]);
  return <UnderlyingContext.Provider value={value}>{children}</UnderlyingContext.Provider>;
}

export function useUnderlying(): UnderlyingContextValue {
  const ctx = useContext(UnderlyingContext);
  if (!ctx) throw new Error('useUnderlying must be used inside UnderlyingProvider');
  return ctx;
}
