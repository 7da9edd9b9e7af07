// Which groups of the settings drawer are open, kept in local storage as {<title>: bool}.

export const OPEN_GROUPS_KEY = 'settings.expandedGroups';

export type OpenGroups = Record<string, boolean>;

/** The stored object, or null when nothing (usable) is stored. */
export function readOpenGroups(storage: Storage = localStorage): OpenGroups | null {
  try {
    const raw = storage.getItem(OPEN_GROUPS_KEY);
    if (raw === null) return null;
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
    const out: OpenGroups = {};
    for (const [title, open] of Object.entries(parsed)) if (open === true) out[title] = true;
    return out;
  } catch {
    return null;
  }
}

export function writeOpenGroups(groups: OpenGroups, storage: Storage = localStorage): void {
  try {
    storage.setItem(OPEN_GROUPS_KEY, JSON.stringify(groups));
  } catch {
    // Kept for this page life only.
  }
}
