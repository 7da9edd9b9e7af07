import { useCallback, useState } from 'react';
import { isSignalLabel, type SignalLabel } from '../../lib/exitSignal';

export const SIGNAL_OVERRIDES_KEY = 'tamsel-signal-overrides';

export type SignalOverrides = Readonly<Record<string, SignalLabel>>;

/** The stored overrides; unreadable storage, or an entry that is no label, counts as none. */
export function readSignalOverrides(storage: Storage = localStorage): SignalOverrides {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(SIGNAL_OVERRIDES_KEY) ?? '{}');
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter(([, label]) => isSignalLabel(label))) as SignalOverrides;
  } catch {
    return {};
  }
}

function writeSignalOverrides(overrides: SignalOverrides): void {
  try {
    localStorage.setItem(SIGNAL_OVERRIDES_KEY, JSON.stringify(overrides));
  } catch {
    // The override holds for this visit only.
  }
}

/**
 * Labels pinned by hand, per `positionKey`. Read once when the view mounts and written whole on
 * every change; keys of positions that no longer exist are kept.
 */
export function useSignalOverrides() {
  const [overrides, setOverrides] = useState<SignalOverrides>(() => readSignalOverrides());

  const setOverride = useCallback((key: string, label: SignalLabel) => {
    setOverrides((old) => {
      const next = { ...old, [key]: label };
      writeSignalOverrides(next);
      return next;
    });
  }, []);

  const clearOverride = useCallback((key: string) => {
    setOverrides((old) => {
      if (!(key in old)) return old;
      const next = { ...old };
      delete next[key];
      writeSignalOverrides(next);
      return next;
    });
  }, []);

  return { overrides, setOverride, clearOverride };
}
