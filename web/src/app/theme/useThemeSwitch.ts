import { useCallback } from 'react';
import { useSettings } from '../settings/SettingsContext';
import type { ThemeName } from '../settings/settings';
import { swapThemeOverrides } from './colorOverrides';

/**
 * The one way to change the colour theme (the sidebar's swatches, the settings drawer's
 * tiles): the old theme's colour overrides leave the page, the new theme's come in, the theme
 * is stored and every view that reads colours re-reads them.
 */
export function useThemeSwitch(): (theme: ThemeName) => void {
  const { settings, set, incrementColorVersion } = useSettings();
  const current = settings.theme;
  return useCallback(
    (theme: ThemeName) => {
      swapThemeOverrides(current, theme);
      set('theme', theme);
      incrementColorVersion();
    },
    [current, set, incrementColorVersion],
  );
}
