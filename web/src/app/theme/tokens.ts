// Colour tokens of the five themes. Every plain colour is six-digit hex: badges and the
// colour editor append two hex digits of alpha to these values.

import type { ThemeName } from '../settings/settings';

export type ThemeTokens = Readonly<Record<string, string>>;

export const THEME_TOKENS: Readonly<Record<ThemeName, ThemeTokens>> = {
  dark: {
    '--bg-base': '#0c0c0f',
    '--bg-surface': '#13131a',
    '--bg-elevated': '#1a1a28',
    '--bg-sidebar': '#0e0e16',
    '--border': '#1f1f2e',
    '--border-sub': '#1a1a24',
    '--border-muted': '#2a2a40',
    '--text-primary': '#e2e2f0',
    '--text-body': '#c8c8e0',
    '--text-muted': '#9090c0',
    '--text-dim': '#5a5a8a',
    '--text-faint': '#3a3a60',
    '--accent': '#6366f1',
    '--accent-lit': '#818cf8',
    '--accent-bg': '#6366f11f',
    '--accent-hover': '#6366f10a',
    '--scrollbar': '#2a2a40',
    '--scrollbar-h': '#3d3d60',
    '--th-bg': '#0c0c0f',
    '--td-border': '#17171f',
  },
  midnight: {
    '--bg-base': '#00020f',
    '--bg-surface': '#06081a',
    '--bg-elevated': '#0e1030',
    '--bg-sidebar': '#020415',
    '--border': '#141830',
    '--border-sub': '#10142a',
    '--border-muted': '#1e2448',
    '--text-primary': '#ccd8f8',
    '--text-body': '#8899d8',
    '--text-muted': '#5060a8',
    '--text-dim': '#344080',
    '--text-faint': '#1e2856',
    '--accent': '#3b82f6',
    '--accent-lit': '#60a5fa',
    '--accent-bg': '#3b82f624',
    '--accent-hover': '#3b82f60d',
    '--scrollbar': '#1e2448',
    '--scrollbar-h': '#2a3468',
    '--th-bg': '#00020f',
    '--td-border': '#0a0c20',
  },
  emerald: {
    '--bg-base': '#050e08',
    '--bg-surface': '#0b1710',
    '--bg-elevated': '#111e16',
    '--bg-sidebar': '#030a06',
    '--border': '#132018',
    '--border-sub': '#0f1a12',
    '--border-muted': '#1c2e22',
    '--text-primary': '#ccf0d8',
    '--text-body': '#80c090',
    '--text-muted': '#428860',
    '--text-dim': '#285840',
    '--text-faint': '#183428',
    '--accent': '#10b981',
    '--accent-lit': '#34d399',
    '--accent-bg': '#10b98124',
    '--accent-hover': '#10b9810d',
    '--scrollbar': '#1c2e22',
    '--scrollbar-h': '#284030',
    '--th-bg': '#050e08',
    '--td-border': '#0c160e',
  },
  amber: {
    '--bg-base': '#0e0a04',
    '--bg-surface': '#18120a',
    '--bg-elevated': '#211810',
    '--bg-sidebar': '#090602',
    '--border': '#261c0c',
    '--border-sub': '#1e1608',
    '--border-muted': '#302010',
    '--text-primary': '#f5e8cc',
    '--text-body': '#c8a868',
    '--text-muted': '#906030',
    '--text-dim': '#604018',
    '--text-faint': '#38280a',
    '--accent': '#f59e0b',
    '--accent-lit': '#fbbf24',
    '--accent-bg': '#f59e0b24',
    '--accent-hover': '#f59e0b0d',
    '--scrollbar': '#302010',
    '--scrollbar-h': '#40300a',
    '--th-bg': '#0e0a04',
    '--td-border': '#181208',
  },
  light: {
    '--bg-base': '#eeeef8',
    '--bg-surface': '#ffffff',
    '--bg-elevated': '#e4e4f2',
    '--bg-sidebar': '#1a1a2e',
    '--border': '#c0c0dc',
    '--border-sub': '#d0d0ea',
    '--border-muted': '#a8a8cc',
    '--text-primary': '#16162a',
    '--text-body': '#2a2a58',
    '--text-muted': '#4848a0',
    '--text-dim': '#5a5a98',
    '--text-faint': '#7878b0',
    '--accent': '#6366f1',
    '--accent-lit': '#4f46e5',
    '--accent-bg': '#6366f11a',
    '--accent-hover': '#6366f10d',
    '--scrollbar': '#c4c4e0',
    '--scrollbar-h': '#a4a4cc',
    '--th-bg': '#eeeef8',
    '--td-border': '#dcdcf0',
  },
};

/** Tokens every theme shares. */
export const COMMON_TOKENS: ThemeTokens = {
  '--color-positive': '#22c55e',
  '--color-positive-soft': '#4ade80',
  '--color-negative': '#ef4444',
  '--color-negative-soft': '#f87171',
  '--color-selection': '#f97316',
  '--color-warning': '#f59e0b',
  '--color-roll': '#8b5cf6',
  '--color-scan-accent': '#4d9e99',
  '--color-radar-accent': '#10b981',
  '--color-nav-active': '#2dd4bf',
  '--color-interest': '#14b8a6',
  '--popover-bg': '#13131f',
  '--popover-border': '#2e2e48',
};

/**
 * Surfaces that are dark in every theme (the sidebar on `--bg-sidebar`, popovers on
 * `--popover-bg`) carry this class: in the light theme, whose text and panel colours are
 * meant for a light background, they take the dark theme's instead. The accent and the
 * sidebar colour stay the theme's own, so the user's overrides of them still show.
 */
export const DARK_SURFACE_CLASS = 'dark-surface';

function darkSurfaceTokens(): ThemeTokens {
  const own = new Set(['--bg-sidebar', '--accent']);
  return Object.fromEntries(Object.entries(THEME_TOKENS.dark).filter(([name]) => !own.has(name)));
}

function declarations(tokens: ThemeTokens): string {
  return Object.entries(tokens)
    .map(([name, value]) => `  ${name}: ${value};`)
    .join('\n');
}

/**
 * The style rules of the themes: "dark" also applies while no theme attribute is set.
 * The attribute selectors sit on the root element, so that inline overrides on it still win.
 */
export function themeStyleSheet(): string {
  const rules = [`:root {\n${declarations(COMMON_TOKENS)}\n${declarations(THEME_TOKENS.dark)}\n}`];
  for (const [theme, tokens] of Object.entries(THEME_TOKENS)) {
    if (theme === 'dark') continue;
    rules.push(`:root[data-theme='${theme}'] {\n${declarations(tokens)}\n}`);
  }
  rules.push(`:root[data-theme='light'] .${DARK_SURFACE_CLASS} {\n${declarations(darkSurfaceTokens())}\n}`);
  return rules.join('\n\n');
}

const STYLE_ID = 'tamsel-theme-tokens';

/** Puts the theme rules into the document head once. */
export function installThemeStyles(doc: Document = document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = STYLE_ID;
  style.textContent = themeStyleSheet();
  doc.head.appendChild(style);
}
