// The sidebar's remembered layout: its width, the height of the page list, the order of the
// pages and of the accounts. Pure functions over stored values, so the rules are testable.

export const SIDEBAR_WIDTH_KEY = 'sidebar_width';
export const PAGES_HEIGHT_KEY = 'sidebar_pages_height';
export const NAV_ORDER_KEY = 'nav_order';
export const ACCT_ORDER_KEY = 'acct_order';
export const LOGO_CLICKS_KEY = 'tamsel_logo_clicks';

export const SIDEBAR_WIDTH = { min: 160, max: 340, initial: 200 } as const;
export const PAGES_HEIGHT = { min: 130, max: 250, initial: 200 } as const;

export interface NavPage {
  route: string;
  icon: string;
  label: string;
}

export const DASHBOARD_PAGE: NavPage = { route: '/dashboard', icon: '◈', label: 'Dashboard' };

/** The pages below Dashboard, in their default order. */
export const MOVABLE_PAGES: readonly NavPage[] = [
  { route: '/performance', icon: '◉', label: 'Performance' },
  { route: '/positions', icon: '⊞', label: 'Positions' },
  { route: '/trades', icon: '⇄', label: 'Trades' },
  { route: '/calendar', icon: '▦', label: 'Calendar' },
  { route: '/radar', icon: '◎', label: 'Radar' },
  { route: '/intel', icon: '◑', label: 'Intel' },
  { route: '/reports', icon: '▤', label: 'Reports' },
];

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function readNumber(storage: Storage, key: string): number {
  try {
    const raw = storage.getItem(key);
    return raw === null || raw.trim() === '' ? Number.NaN : Number(raw);
  } catch {
    return Number.NaN;
  }
}

/** A stored size, clamped; the initial size when nothing usable is stored. */
export function readSize(
  storage: Storage,
  key: string,
  bounds: { min: number; max: number; initial: number },
): number {
  const n = readNumber(storage, key);
  return Number.isFinite(n) ? clamp(n, bounds.min, bounds.max) : bounds.initial;
}

/** A stored size within its bounds, or null when none (or no number) is stored. */
export function readStoredSize(storage: Storage, key: string, bounds: { min: number; max: number }): number | null {
  const n = readNumber(storage, key);
  return Number.isFinite(n) ? clamp(n, bounds.min, bounds.max) : null;
}

export function writeValue(storage: Storage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // Not remembered past this page life.
  }
}

/** A stored JSON list of texts; [] for anything else. */
export function readTextList(storage: Storage, key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(key) ?? 'null');
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

const MOVABLE_ROUTES = MOVABLE_PAGES.map((p) => p.route);

/** The stored page order when it names all seven movable pages (others dropped), else the default. */
export function navOrder(stored: readonly string[]): string[] {
  const known = [...new Set(stored)].filter((r) => MOVABLE_ROUTES.includes(r));
  return known.length === MOVABLE_ROUTES.length ? known : [...MOVABLE_ROUTES];
}

/** The pages of a route order. */
export function pagesInOrder(order: readonly string[]): NavPage[] {
  return order.map((r) => MOVABLE_PAGES.find((p) => p.route === r)).filter((p): p is NavPage => p !== undefined);
}

/** Stored order first (vanished accounts dropped), then the accounts it lacks in list order. */
export function accountOrder(stored: readonly string[], accounts: readonly string[]): string[] {
  const present = new Set(accounts);
  const first = [...new Set(stored)].filter((n) => present.has(n));
  const placed = new Set(first);
  return [...first, ...accounts.filter((n) => !placed.has(n))];
}

/** `list` with `item` moved to the place of `target`. */
export function moveTo<T>(list: readonly T[], item: T, target: T): T[] {
  const from = list.indexOf(item);
  const to = list.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...list];
  const next = [...list];
  next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}
