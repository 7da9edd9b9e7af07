import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { setDefaultPollInterval } from '../../api/polling';
import { setFormatterSettings } from '../../lib/format';
import { clearSettings, loadSettings, saveSettings, type Settings } from './settings';

export interface SettingsContextValue {
  settings: Settings;
  set: <K extends keyof Settings>(key: K, value: Settings[K]) => void;
  reset: () => void;
  /** Bumped after every change of a colour, an override or the theme; charts re-read colours then. */
  colorVersion: number;
  incrementColorVersion: () => void;
}

export const SettingsContext = createContext<SettingsContextValue | null>(null);

/**
 * Hands the settings to everything outside React that follows them. Run synchronously on every
 * change (not in an effect), so that the views rendered with new settings format with them too.
 */
function applySettings(settings: Settings): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', settings.theme);
  root.setAttribute('data-density', settings.rowDensity);
  setFormatterSettings({
    dateFormat: settings.dateFormat,
    priceDecimals: settings.priceDecimals,
    greekDecimals: settings.greekDecimals,
    numberFormat: settings.numberFormat,
  });
  setDefaultPollInterval(settings.pollInterval * 1000);
}

export function SettingsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState<Settings>(() => {
    const loaded = loadSettings();
    applySettings(loaded);
    return loaded;
  });
  const [colorVersion, setColorVersion] = useState(0);

  const set = useCallback(<K extends keyof Settings>(key: K, value: Settings[K]) => {
    setSettings((old) => {
      const next: Settings = { ...old, [key]: value };
      saveSettings(next);
      applySettings(next);
      return next;
    });
  }, []);

  const reset = useCallback(() => {
    clearSettings();
    const defaults = loadSettings();
    applySettings(defaults);
    setSettings(defaults);
  }, []);

  const incrementColorVersion = useCallback(() => setColorVersion((v) => v + 1), []);

  const value = useMemo(
    () => ({ settings, set, reset, colorVersion, incrementColorVersion }),
    [settings, set, reset, colorVersion, incrementColorVersion],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  const ctx = useContext(SettingsContext);
  if (!ctx) throw new Error('useSettings must be used inside SettingsProvider');
  return ctx;
}
