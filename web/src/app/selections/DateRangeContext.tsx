import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { broadcastSidebarSync, useSidebarSyncListener, useSidebarSyncResponder } from '../windowSync';
import { computeDateRange, isDatePreset, ymd, type DatePreset, type DateRange } from './dateRange';

export interface DateRangeContextValue {
  range: DateRange;
  setPreset: (preset: DatePreset) => void;
  setCustomRange: (from: string, to: string) => void;
}

export const DateRangeContext = createContext<DateRangeContextValue | null>(null);

interface Selection {
  preset: DatePreset;
  customFrom: string | null;
  customTo: string | null;
}

/** The value other windows get: the preset, and the two dates of a custom range. */
function syncValue(s: Selection): Record<string, string | null> {
  return s.preset === 'custom'
    ? { preset: 'custom', customFrom: s.customFrom, customTo: s.customTo }
    : { preset: s.preset };
}

export function DateRangeProvider({ children }: { children: ReactNode }) {
  const [selection, setSelection] = useState<Selection>({ preset: 'today', customFrom: null, customTo: null });

  const setPreset = useCallback((preset: DatePreset) => {
    setSelection((s) => ({ ...s, preset }));
    broadcastSidebarSync('dateRange', { preset });
  }, []);

  const setCustomRange = useCallback((from: string, to: string) => {
    setSelection({ preset: 'custom', customFrom: from, customTo: to });
    broadcastSidebarSync('dateRange', { preset: 'custom', customFrom: from, customTo: to });
  }, []);

  useSidebarSyncListener('dateRange', (value) => {
    if (value === null || typeof value !== 'object') return;
    const v = value as Record<string, unknown>;
    if (!isDatePreset(v.preset)) return;
    const preset = v.preset;
    setSelection((s) => ({
      preset,
      customFrom: typeof v.customFrom === 'string' ? v.customFrom : s.customFrom,
      customTo: typeof v.customTo === 'string' ? v.customTo : s.customTo,
    }));
  });
  useSidebarSyncResponder('dateRange', syncValue(selection));

  // Computed from today's date at every render, so a page left open past midnight moves on.
  const today = ymd(new Date());
  const range = useMemo(
    () => computeDateRange(selection.preset, new Date(`${today}T00:00:00`), selection.customFrom, selection.customTo),
    [selection, today],
  );
  const value = useMemo(() => ({ range, setPreset, setCustomRange }), [range, setPreset, setCustomRange]);
  return <DateRangeContext.Provider value={value}>{children}</DateRangeContext.Provider>;
}

export function useDateRange(): DateRangeContextValue {
  const ctx = useContext(DateRangeContext);
  if (!ctx) throw new Error('useDateRange must be used inside DateRangeProvider');
  return ctx;
}
