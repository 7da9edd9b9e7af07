// The Radar's list panel as plain rules: which lists are screens, what the selection shows,
// where a dragged list lands and what is selected after a delete.

export interface Watchlist {
  id: number;
  name: string;
  owner: string;
  color: string | null;
  item_count: number;
}

export const ROLL_SELECTION = -1;
export const CLOSE_SELECTION = -2;

export const SELECTION_KEY = 'watchlist_selected_id';
export const CC_MODE_KEY = 'cc_mode';

export type CcMode = 'owned' | 'buy_write';

/** Colours given to new lists in turn; six hex digits, so badges can append alpha digits. */
export const WATCHLIST_PALETTE = ['#3b82f6', '#22c55e', '#f59e0b', '#ec4899', '#8b5cf6', '#14b8a6', '#f97316', '#64748b'] as const;

export const isUserList = (list: Watchlist) => list.owner === 'user';

/** Screen lists first in server order, then the user's own. */
export function splitLists(lists: readonly Watchlist[]): { screens: Watchlist[]; user: Watchlist[] } {
  return { screens: lists.filter((l) => !isUserList(l)), user: lists.filter(isUserList) };
}

export function paletteColorFor(lists: readonly Watchlist[]): string {
  return WATCHLIST_PALETTE[lists.filter(isUserList).length % WATCHLIST_PALETTE.length]!;
}

/**
 * The lists after dropping user list `dragged` onto user list `target`: the dragged one is taken
 * out at its own index among the user lists and put in at the target's. Null for no change.
 */
export function reorderUserLists(lists: readonly Watchlist[], dragged: number, target: number): Watchlist[] | null {
  const { screens, user } = splitLists(lists);
  const from = user.findIndex((l) => l.id === dragged);
  const to = user.findIndex((l) => l.id === target);
  if (from < 0 || to < 0 || from === to) return null;
  const next = [...user];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved!);
  return [...screens, ...next];
}

/** What to select after `deleted` goes: when it was selected, the first other list of the shown order. */
export function selectionAfterDelete(shown: readonly Watchlist[], deleted: number, selected: number | null): number | null {
  if (selected !== deleted) return selected;
  const { screens, user } = splitLists(shown);
  return [...screens, ...user].find((l) => l.id !== deleted)?.id ?? null;
}

export function readSelection(storage: Storage = localStorage): number | null {
  try {
    const text = storage.getItem(SELECTION_KEY);
    if (text === null || !/^-?\d+$/.test(text.trim())) return null;
    return Number(text.trim());
  } catch {
    return null;
  }
}

export function storeSelection(id: number | null, storage: Storage = localStorage): void {
  try {
    if (id === null) storage.removeItem(SELECTION_KEY);
    else storage.setItem(SELECTION_KEY, String(id));
  } catch {
    // The choice holds for this visit only.
  }
}

export function readCcMode(storage: Storage = localStorage): CcMode {
  try {
    return storage.getItem(CC_MODE_KEY) === 'buy_write' ? 'buy_write' : 'owned';
  } catch {
    return 'owned';
  }
}

export function storeCcMode(mode: CcMode, storage: Storage = localStorage): void {
  try {
    storage.setItem(CC_MODE_KEY, mode);
  } catch {
    // As above.
  }
}

export type MainView =
  | { kind: 'roll' }
  | { kind: 'close' }
  | { kind: 'loading' }
  | { kind: 'put'; list: Watchlist }
  | { kind: 'cc'; list: Watchlist }
  | { kind: 'lc'; list: Watchlist }
  | { kind: 'user'; list: Watchlist }
  | { kind: 'none' };

/** The main area for a selection, tested in the order the page promises. */
export function mainViewFor(selection: number | null, lists: readonly Watchlist[], itemsLoading: boolean, itemCount: number): MainView {
  if (selection === ROLL_SELECTION) return { kind: 'roll' };
  if (selection === CLOSE_SELECTION) return { kind: 'close' };
  if (selection !== null && itemsLoading && itemCount === 0) return { kind: 'loading' };
  const list = lists.find((l) => l.id === selection);
  if (!list) return { kind: 'none' };
  if (list.owner === 'brask') return { kind: 'put', list };
  if (list.owner === 'zilo') return { kind: 'cc', list };
  if (list.owner === 'zilo_lc') return { kind: 'lc', list };
  return { kind: 'user', list };
}
