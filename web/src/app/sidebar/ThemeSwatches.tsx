import { useTooltipFor } from '../../widgets/Tooltip';
import { useSettings } from '../settings/SettingsContext';
import type { ThemeName } from '../settings/settings';
import { useThemeSwitch } from '../theme/useThemeSwitch';

export const THEME_SWATCHES: ReadonlyArray<{ theme: ThemeName; color: string; label: string }> = [
  { theme: 'dark', color: '#6366f1', label: 'Dark' },
  { theme: 'midnight', color: '#3b82f6', label: 'Midnight' },
  { theme: 'emerald', color: '#10b981', label: 'Emerald' },
  { theme: 'amber', color: '#f59e0b', label: 'Amber' },
  { theme: 'light', color: '#a0a0c0', label: 'Light' },
];

/** The five colour themes as small dots; the current one ringed in its own colour. */
export function ThemeSwatches() {
  const { settings } = useSettings();
  const switchTheme = useThemeSwitch();
  const tip = useTooltipFor();
  return (
    <div role="radiogroup" aria-label="Theme" style={{ display: 'flex', alignItems: 'center', gap: 9 }}>
      {THEME_SWATCHES.map((s) => {
        const current = settings.theme === s.theme;
        return (
          <button
            key={s.theme}
            type="button"
            role="radio"
            aria-checked={current}
            {...tip(s.label)}
            onClick={() => {
              if (!current) switchTheme(s.theme);
            }}
            style={{
              width: 15,
              height: 15,
              padding: 0,
              border: 'none',
              borderRadius: '50%',
              background: 'transparent',
              boxShadow: current ? `0 0 0 1.5px ${s.color}` : 'none',
              display: 'inline-flex',
              alignItems: 'center',
              justifyContent: 'center',
              cursor: 'pointer',
            }}
          >
            <span style={{ width: 9, height: 9, borderRadius: '50%', background: s.color }} />
          </button>
        );
      })}
    </div>
  );
}
