import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { API_BASE, apiKey } from '../../api/client';

export interface AssistantStatus {
  /** True while an Anthropic key is configured in the sidecar's credential store. */
  hasTamsel: boolean;
}

export const AssistantStatusContext = createContext<AssistantStatus>({ hasTamsel: false });

/** Dispatched by the settings drawer with detail {key} after a credential is saved or removed. */
export const CREDENTIAL_SAVED_EVENT = 'tamsel:credential-saved';
export const CREDENTIAL_REMOVED_EVENT = 'tamsel:credential-removed';

const ANTHROPIC_KEY = 'ANTHROPIC_API_KEY';

const RETRY_DELAYS_MS = [250, 500, 1000, 2000, 3000, 5000];

/** The wait before attempt `failures` + 1, after `failures` failed ones; the last delay repeats. */
export function retryDelay(failures: number): number {
  return RETRY_DELAYS_MS[Math.min(Math.max(failures, 1), RETRY_DELAYS_MS.length) - 1]!;
}

function keyOf(event: Event): unknown {
  const detail = (event as CustomEvent<unknown>).detail;
  return detail !== null && typeof detail === 'object' ? (detail as { key?: unknown }).key : undefined;
}

/**
 * Learns once whether the assistant is configured (retrying while the sidecar starts), then
 * follows this window's credential events. Asks directly: a sidecar still starting must not
 * trip the client's time-out or its key prompt.
 */
export function AssistantStatusProvider({ children }: { children: ReactNode }) {
  const [hasTamsel, setHasTamsel] = useState(false);

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let failures = 0;
    const attempt = async () => {
      try {
        const res = await fetch(`${API_BASE}/credentials/status`, { headers: { 'X-API-Key': apiKey() } });
        if (!res.ok) throw new Error(String(res.status));
        const flags: unknown = await res.json();
        if (!live) return;
        setHasTamsel(flags !== null && typeof flags === 'object' && Boolean((flags as Record<string, unknown>)[ANTHROPIC_KEY]));
      } catch {
        if (!live) return;
        failures += 1;
        timer = setTimeout(() => void attempt(), retryDelay(failures));
      }
    };
    void attempt();

    const onSaved = (e: Event) => {
      if (keyOf(e) === ANTHROPIC_KEY) setHasTamsel(true);
    };
    const onRemoved = (e: Event) => {
      if (keyOf(e) === ANTHROPIC_KEY) setHasTamsel(false);
    };
    window.addEventListener(CREDENTIAL_SAVED_EVENT, onSaved);
    window.addEventListener(CREDENTIAL_REMOVED_EVENT, onRemoved);
    return () => {
      live = false;
      clearTimeout(timer);
      window.removeEventListener(CREDENTIAL_SAVED_EVENT, onSaved);
      window.removeEventListener(CREDENTIAL_REMOVED_EVENT, onRemoved);
    };
  }, []);

  const value = useMemo(() => ({ hasTamsel }), [hasTamsel]);
  return <AssistantStatusContext.Provider value={value}>{children}</AssistantStatusContext.Provider>;
}

export function useAssistantStatus(): AssistantStatus {
  return useContext(AssistantStatusContext);
}
