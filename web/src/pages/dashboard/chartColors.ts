import { readCssVar } from '../../lib/cssVar';
import { useSettings } from '../../app/settings/SettingsContext';

export interface ChartColors {
  positive: string;
  negative: string;
  dim: string;
  grid: string;
  surface: string;
}

/**
 * The theme's colours for SVG attributes, which cannot name CSS variables. Read at every
 * render: a theme or colour change re-renders through the settings.
 */
export function useChartColors(): ChartColors {
  useSettings();
  return {
    positive: readCssVar('--color-positive') || '#22c55e',
    negative: readCssVar('--color-negative') || '#ef4444',
    dim: readCssVar('--text-dim') || '#5a5a8a',
    grid: readCssVar('--border') || '#1f1f2e',
    surface: readCssVar('--bg-surface') || '#13131a',
  };
}
