// Grouped tables: rows into labelled groups, the open groups remembered, and range selection.

export interface RowGroup<R> {
  key: string;
  label: string;
  rows: R[];
  /** The group's colour dot (books). */
  color?: string | null;
}

/**
 * The rows by a sort value, compared with plain less and greater than; equal values (and no
 * sort value at all) keep the given order.
 */
export function sortRows<R>(rows: readonly R[], sortValue: ((row: R) => number | string) | null, dir: 'asc' | 'desc'): R[] {
  if (!sortValue) return [...rows];
  const sign = dir === 'asc' ? 1 : -1;
  const keyed = rows.map((row, i) => ({ row, i, v: sortValue(row) }));
  keyed.sort((a, b) => (a.v < b.v ? -sign : a.v > b.v ? sign : a.i - b.i));
  return keyed.map((k) => k.row);
}

export interface GroupOf {
  key: string;
  label: string;
  color?: string | null;
}

/**
 * The rows in groups, each group's rows in the given order. Date groups come newest first
 * (keys descending); others by label in locale order.
 */
export function groupRows<R>(rows: readonly R[], groupOf: (row: R) => GroupOf, byDate: boolean): RowGroup<R>[] {
  const groups = new Map<string, RowGroup<R>>();
  for (const row of rows) {
    const g = groupOf(row);
    let group = groups.get(g.key);
    if (!group) {
      group = { key: g.key, label: g.label, rows: [], color: g.color ?? null };
      groups.set(g.key, group);
    }
    group.rows.push(row);
  }
  return orderGroups([...groups.values()], byDate);
}

export function orderGroups<R>(groups: RowGroup<R>[], byDate: boolean): RowGroup<R>[] {
  return byDate
    ? groups.sort((a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : 0))
    : groups.sort((a, b) => a.label.localeCompare(b.label));
}

/** The row keys in range order: the rows of every group in group order (folded ones too). */
export function rangeOrder<R>(groups: readonly RowGroup<R>[] | null, sorted: readonly R[], keyOf: (row: R) => string): string[] {
  return (groups ? groups.flatMap((g) => g.rows) : sorted).map(keyOf);
}

/**
 * The selection after a click on `key`: a plain click toggles it; a shift-click adds every key
 * between the last clicked one and this one (both included) in range order, or toggles when
 * there is no last one in the order.
 */
export function clickSelection(
  selected: ReadonlySet<string>,
  order: readonly string[],
  key: string,
  last: string | null,
  shift: boolean,
): Set<string> {
  const next = new Set(selected);
  const from = last === null ? -1 : order.indexOf(last);
  const to = order.indexOf(key);
  if (shift && from >= 0 && to >= 0) {
    const [a, b] = from <= to ? [from, to] : [to, from];
    for (const k of order.slice(a, b + 1)) next.add(k);
    return next;
  }
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

/** A click on a group's header in selection mode: all of it selected, or none when all were. */
export function toggleGroupSelection(selected: ReadonlySet<string>, keys: readonly string[]): Set<string> {
  const next = new Set(selected);
  const all = keys.length > 0 && keys.every((k) => next.has(k));
  for (const k of keys) {
    if (all) next.delete(k);
    else next.add(k);
  }
  return next;
}

/** The open groups after a click on one group's header: it opens, or closes when open. */
export function toggleGroup(open: ReadonlySet<string>, label: string): Set<string> {
  const next = new Set(open);
  if (next.has(label)) next.delete(label);
  else next.add(label);
  return next;
}

/** The open groups after a double click: all open, or none when all were open. */
export function toggleAllGroups(open: ReadonlySet<string>, labels: readonly string[]): Set<string> {
  const allOpen = labels.length > 0 && labels.every((l) => open.has(l));
  return allOpen ? new Set() : new Set(labels);
}
