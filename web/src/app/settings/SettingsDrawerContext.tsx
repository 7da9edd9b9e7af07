import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

export interface SettingsDrawerContextValue {
  open: boolean;
  setOpen: (open: boolean) => void;
  /** The group the drawer should scroll to; the drawer clears it once it is there. */
  targetSection: string | null;
  openToSection: (section: string) => void;
  clearTargetSection: () => void;
}

export const SettingsDrawerContext = createContext<SettingsDrawerContextValue | null>(null);

export function SettingsDrawerProvider({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [targetSection, setTargetSection] = useState<string | null>(null);
  const openToSection = useCallback((section: string) => {
    setTargetSection(section);
    setOpen(true);
  }, []);
  const clearTargetSection = useCallback(() => setTargetSection(null), []);
  const value = useMemo(
    () => ({ open, setOpen, targetSection, openToSection, clearTargetSection }),
    [open, targetSection, openToSection, clearTargetSection],
  );
  return <SettingsDrawerContext.Provider value={value}>{children}</SettingsDrawerContext.Provider>;
}

export function useSettingsDrawer(): SettingsDrawerContextValue {
  const ctx = useContext(SettingsDrawerContext);
  if (!ctx) throw new Error('useSettingsDrawer must be used inside SettingsDrawerProvider');
  return ctx;
}
