import { describe, expect, it } from 'vitest';
import { SETTINGS_KEY, THEMES } from '../settings/settings';
import { COLOR_OVERRIDES_KEY, applyStoredColorOverrides } from './colorOverrides';
import { COMMON_TOKENS, THEME_TOKENS, installThemeStyles, themeStyleSheet } from './tokens';

// Tokens that carry their own alpha by design.
const ALPHA_TOKENS = new Set(['--accent-bg', '--accent-hover']);

describe('theme tokens', () => {
  it('every theme has the same tokens', () => {
    const names = Object.keys(THEME_TOKENS.dark).sort();
    for (const theme of THEMES) expect(Object.keys(THEME_TOKENS[theme]).sort()).toEqual(names);
  });

  it('plain colours are six-digit hex, so badges can append two alpha digits', () => {
    const bad: string[] = [];
    const check = (where: string, tokens: Readonly<Record<string, string>>) => {
      for (const [name, value] of Object.entries(tokens)) {
        const pattern = ALPHA_TOKENS.has(name) ? /^#[0-9a-f]{8}$/ : /^#[0-9a-f]{6}$/;
        if (!pattern.test(value)) bad.push(`${where} ${name} ${value}`);
      }
    };
    for (const theme of THEMES) check(theme, THEME_TOKENS[theme]);
    check('common', COMMON_TOKENS);
    expect(bad).toEqual([]);
  });

  it('the style sheet makes dark the default and gives each other theme its rule', () => {
    const css = themeStyleSheet();
    expect(css).toMatch(/^:root \{[^}]*--bg-base: #0c0c0f;/);
    expect(css).toContain(":root[data-theme='light'] {");
    expect(css).toMatch(/:root\[data-theme='light'\] \{[^}]*--bg-surface: #ffffff;/);
    installThemeStyles();
    installThemeStyles();
    expect(document.querySelectorAll('style#tamsel-theme-tokens')).toHaveLength(1);
  });
});

describe('colour overrides at start-up', () => {
  const root = () => document.documentElement;

  it("applies only the current theme's overrides", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'midnight' }));
    localStorage.setItem(
      COLOR_OVERRIDES_KEY,
      JSON.stringify({ dark: { '--accent': '#ff0000' }, midnight: { '--accent': '#00ff00' } }),
    );
    applyStoredColorOverrides();
    expect(root().style.getPropertyValue('--accent')).toBe('#00ff00');
  });

  it('applies the older flat form and rewrites it under the current theme', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'amber' }));
    localStorage.setItem(COLOR_OVERRIDES_KEY, JSON.stringify({ '--accent': '#123456', '--color-selection': '#abcdef' }));
    applyStoredColorOverrides();
    expect(root().style.getPropertyValue('--color-selection')).toBe('#abcdef');
    expect(JSON.parse(localStorage.getItem(COLOR_OVERRIDES_KEY) ?? '')).toEqual({
      amber: { '--accent': '#123456', '--color-selection': '#abcdef' },
    });
  });

  it('uses the dark theme when no settings are stored, and ignores what is not a variable', () => {
    localStorage.setItem(COLOR_OVERRIDES_KEY, JSON.stringify({ dark: { '--accent': '#111111', color: 'red' } }));
    applyStoredColorOverrides();
    expect(root().style.getPropertyValue('--accent')).toBe('#111111');
    expect(root().style.getPropertyValue('color')).toBe('');
  });

  it('treats unreadable overrides as none', () => {
    localStorage.setItem(COLOR_OVERRIDES_KEY, '{oops');
    expect(() => applyStoredColorOverrides()).not.toThrow();
    expect(root().getAttribute('style')).toBeNull();
  });
});
