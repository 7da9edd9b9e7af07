// Edits of the current theme's colour overrides, from the settings drawer's colour editor.
// Kept apart from the start-up code of the overrides, so that they load with the drawer.

import { loadColorOverrides, saveColorOverrides } from '../../theme/colorOverrides';

/** Sets one variable of the theme: inline on the root element and stored with the theme's others. */
export function setThemeOverride(
  theme: string,
  name: string,
  colour: string,
  storage: Storage = localStorage,
  root: HTMLElement = document.documentElement,
): void {
  if (!name.startsWith('--')) return;
  const stored = loadColorOverrides(storage);
  stored[theme] = { ...(stored[theme] ?? {}), [name]: colour };
  saveColorOverrides(stored, storage);
  root.style.setProperty(name, colour);
}

/** Puts one variable (or, without a name, every one) of the theme back to the theme's value. */
export function removeThemeOverride(
  theme: string,
  name: string | null,
  storage: Storage = localStorage,
  root: HTMLElement = document.documentElement,
): void {
  const stored = loadColorOverrides(storage);
  const own = { ...(stored[theme] ?? {}) };
  for (const n of name === null ? Object.keys(own) : [name]) {
    root.style.removeProperty(n);
    delete own[n];
  }
  // An empty set leaves no entry behind.
  if (Object.keys(own).length === 0) delete stored[theme];
  else stored[theme] = own;
  saveColorOverrides(stored, storage);
}
