// The user's choices for one table's columns: order, hidden set and sort, kept per table id.

export interface ColumnDef {
  key: string;
  label: string;
  /** Starting width in px; widths are not remembered between visits. */
  width: number;
  defaultHidden?: boolean;
}

export type SortDir = 'asc' | 'desc';

export const MIN_COLUMN_WIDTH = 40;

export const columnStorageKeys = (tableId: string) => ({
  order: `cols:order:${tableId}`,
  hidden: `cols:hidden:${tableId}`,
  sortKey: `cols:sortKey:${tableId}`,
  sortDir: `cols:sortDir:${tableId}`,
});

function readJsonList(storage: Storage, key: string): string[] | null {
  try {
    const raw = storage.getItem(key);
    if (raw === null) return null;
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === 'string') : null;
  } catch {
    return null;
  }
}

function read(storage: Storage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** The stored order without keys no longer defined, then the new ones in definition order. */
export function initialOrder(defs: ReadonlyArray<{ key: string }>, stored: readonly string[] | null): string[] {
  const defined = defs.map((d) => d.key);
  if (!stored) return defined;
  const known = new Set(defined);
  const kept = [...new Set(stored)].filter((k) => known.has(k));
  const seen = new Set(kept);
  return [...kept, ...defined.filter((k) => !seen.has(k))];
}

export interface ColumnChoices {
  order: string[];
  hidden: Set<string>;
  sortKey: string | null;
  sortDir: SortDir;
}

/** The starting state of a table: the stored choices where readable, else the definitions'. */
export function loadColumnChoices(defs: readonly ColumnDef[], tableId: string | undefined, storage: Storage = localStorage): ColumnChoices {
  const defaults: ColumnChoices = {
    order: defs.map((d) => d.key),
    hidden: new Set(defs.filter((d) => d.defaultHidden).map((d) => d.key)),
    sortKey: null,
    sortDir: 'asc',
  };
  if (!tableId) return defaults;
  const keys = columnStorageKeys(tableId);
  const hidden = readJsonList(storage, keys.hidden);
  const dir = read(storage, keys.sortDir);
  return {
    order: initialOrder(defs, readJsonList(storage, keys.order)),
    hidden: hidden ? new Set(hidden) : defaults.hidden,
    sortKey: read(storage, keys.sortKey),
    sortDir: dir === 'desc' ? 'desc' : 'asc',
  };
}

function write(storage: Storage, key: string, value: string | null): void {
  try {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
  } catch {
    // A full or blocked storage keeps the choice for this visit only.
  }
}

export function storeOrder(tableId: string | undefined, order: readonly string[], storage: Storage = localStorage): void {
  if (tableId) write(storage, columnStorageKeys(tableId).order, JSON.stringify(order));
}

export function storeHidden(tableId: string | undefined, hidden: ReadonlySet<string>, storage: Storage = localStorage): void {
  if (tableId) write(storage, columnStorageKeys(tableId).hidden, JSON.stringify([...hidden]));
}

export function storeSort(tableId: string | undefined, sortKey: string | null, sortDir: SortDir, storage: Storage = localStorage): void {
  if (!tableId) return;
  const keys = columnStorageKeys(tableId);
  write(storage, keys.sortKey, sortKey);
  write(storage, keys.sortDir, sortDir);
}

/** A click on the sort column flips it; another column becomes the sort column, ascending. */
export function nextSort(current: { sortKey: string | null; sortDir: SortDir }, key: string): { sortKey: string; sortDir: SortDir } {
  if (current.sortKey === key) return { sortKey: key, sortDir: current.sortDir === 'asc' ? 'desc' : 'asc' };
  return { sortKey: key, sortDir: 'asc' };
}

/**
 * `key` taken out of the list and put at the former index of `target`; the list unchanged when
 * either is missing or they are the same. Other keys keep their relative places.
 */
export function moveKey(list: readonly string[], key: string, target: string): string[] {
  const from = list.indexOf(key);
  const to = list.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...list];
  const next = [...list];
  next.splice(from, 1);
  next.splice(to, 0, key);
  return next;
}

/** The auto-size width: the widest of the header and body measures plus 2 px, at least 40. */
export function autoSizeWidth(measures: readonly number[]): number {
  return Math.max(MIN_COLUMN_WIDTH, Math.ceil(Math.max(0, ...measures) + 2));
}

/** A resized width: the start width moved by the pointer, never under 40 px. */
export function resizedWidth(startWidth: number, delta: number): number {
  return Math.max(MIN_COLUMN_WIDTH, Math.round(startWidth + delta));
}
