// The user's colour overrides: {<theme>: {<CSS variable>: <hex colour>}} in local storage,
// applied as inline properties of the root element, where they win over the theme's values.

import { loadSettings } from '../settings/settings';

export const COLOR_OVERRIDES_KEY = 'color_overrides';

export type ThemeOverrides = Record<string, string>;
export type ColorOverrides = Record<string, ThemeOverrides>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Only CSS custom properties with text values: nothing else may reach the root's style. */
function cleanOverrides(value: unknown): ThemeOverrides {
  const out: ThemeOverrides = {};
  if (!isRecord(value)) return out;
  for (const [name, colour] of Object.entries(value)) {
    if (name.startsWith('--') && typeof colour === 'string') out[name] = colour;
  }
  return out;
}

/** The stored object as it is (possibly the older flat form); {} when unreadable. */
function readStored(storage: Storage): Record<string, unknown> {
  try {
    const raw = storage.getItem(COLOR_OVERRIDES_KEY);
    if (raw === null) return {};
    const parsed: unknown = JSON.parse(raw);
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function loadColorOverrides(storage: Storage = localStorage): ColorOverrides {
  const out: ColorOverrides = {};
  for (const [theme, overrides] of Object.entries(readStored(storage))) {
    if (!theme.startsWith('--')) out[theme] = cleanOverrides(overrides);
  }
  return out;
}

export function saveColorOverrides(overrides: ColorOverrides, storage: Storage = localStorage): void {
  try {
    storage.setItem(COLOR_OVERRIDES_KEY, JSON.stringify(overrides));
  } catch {
    // Ignored: the colours still apply for this page life.
  }
}

export function applyOverrides(overrides: ThemeOverrides, root: HTMLElement = document.documentElement): void {
  for (const [name, colour] of Object.entries(cleanOverrides(overrides))) root.style.setProperty(name, colour);
}

/**
 * Runs once at page start, before anything renders: applies the current theme's overrides.
 * An object still in the older flat form ({<variable>: <colour>}) is applied and rewritten
 * as the current theme's overrides.
 */
export function applyStoredColorOverrides(
  storage: Storage = localStorage,
  root: HTMLElement = document.documentElement,
): void {
  const theme = loadSettings(storage).theme;
  const stored = readStored(storage);
  const keys = Object.keys(stored);
  if (keys.length > 0 && keys.every((k) => k.startsWith('--'))) {
    const flat = cleanOverrides(stored);
    applyOverrides(flat, root);
    saveColorOverrides({ [theme]: flat }, storage);
    return;
  }
  applyOverrides(cleanOverrides(stored[theme]), root);
}

/**
 * Moves the root element from one theme's overrides to another's: the old theme's properties
 * are removed, the ones stored for the new theme applied. The theme attribute itself is the
 * settings provider's.
 */
export function swapThemeOverrides(
  from: string,
  to: string,
  storage: Storage = localStorage,
  root: HTMLElement = document.documentElement,
): void {
  const stored = loadColorOverrides(storage);
  for (const name of Object.keys(stored[from] ?? {})) root.style.removeProperty(name);
  applyOverrides(stored[to] ?? {}, root);
}
