// The assistant's name and letter, which the launcher shows before the panel is loaded.

export const DEFAULT_ASSISTANT_NAME = 'Tamsel';

/** The assistant's colour: launcher, initial squares. */
export const ORANGE = '#f97316';

/** The name the prefs give, or `current` when they give none; the legacy default shows as Tamsel. */
export function assistantName(prefs: unknown, current: string): string {
  const name = prefs !== null && typeof prefs === 'object' ? (prefs as { assistant_name?: unknown }).assistant_name : undefined;
  if (typeof name !== 'string' || name.trim() === '') return current;
  return name === 'Orvell' ? DEFAULT_ASSISTANT_NAME : name;
}

/** The launcher's letter: the name's first, upper-cased; the default name's when blank. */
export function initialOf(name: string): string {
  return (name.trim()[0] ?? DEFAULT_ASSISTANT_NAME[0]!).toUpperCase();
}
