// Which cards the Dashboard shows and in what order, per card group, kept in local storage and
// rewritten whole on every change.

export interface CardDef {
  key: string;
  label: string;
  hiddenByDefault?: boolean;
}

export interface CardLayout {
  order: string[];
  hidden: string[];
}

export const DASHBOARD_CARDS_KEY = 'dashboard_cards';
export const DASHBOARD_GREEKS_KEY = 'dashboard_greeks';
export const DASHBOARD_CHARTS_KEY = 'dashboard_charts';
export const HEALTH_SLIDE_KEY = 'dashboard_health_slide';

export const DASHBOARD_CARDS: readonly CardDef[] = [
  { key: 'nlv', label: 'Net Liq' },
  { key: 'total_pnl', label: 'Total P&L' },
  { key: 'realized', label: 'Realized P&L' },
  { key: 'unrealized', label: 'Unrealized P&L' },
  { key: 'proceeds', label: 'Net Proceeds' },
  { key: 'cash', label: 'Cash' },
  { key: 'costs', label: 'Costs' },
  { key: 'portfolio_health', label: 'Portfolio Health', hiddenByDefault: true },
];

export const GREEK_CARDS: readonly CardDef[] = [
  { key: 'delta', label: 'Delta Δ' },
  { key: 'theta', label: 'Theta Θ' },
  { key: 'gamma', label: 'Gamma Γ' },
  { key: 'vega', label: 'Vega V' },
];

export const DASHBOARD_CHARTS: readonly CardDef[] = [
  { key: 'realized_chart', label: 'Realized P&L' },
  { key: 'earnings', label: 'Earnings Alerts' },
];

export function defaultLayout(defs: readonly CardDef[]): CardLayout {
  return { order: defs.map((d) => d.key), hidden: defs.filter((d) => d.hiddenByDefault).map((d) => d.key) };
}

const textList = (v: unknown): string[] | null => (Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : null);

/**
 * The stored layout over the current members: stored keys that are still members in their
 * order, then members missing from it in definition order; hidden is the stored set plus the
 * newly appended members hidden by default. Missing or unreadable: the defaults.
 */
export function loadCardLayout(key: string, defs: readonly CardDef[], storage: Storage = localStorage): CardLayout {
  let parsed: unknown;
  try {
    const raw = storage.getItem(key);
    if (raw === null) return defaultLayout(defs);
    parsed = JSON.parse(raw);
  } catch {
    return defaultLayout(defs);
  }
  const stored = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null;
  const order = stored ? textList(stored.order) : null;
  if (!order) return defaultLayout(defs);
  const members = new Set(defs.map((d) => d.key));
  const kept = [...new Set(order)].filter((k) => members.has(k));
  const seen = new Set(kept);
  const appended = defs.filter((d) => !seen.has(d.key));
  const hidden = new Set((textList(stored?.hidden) ?? []).filter((k) => members.has(k)));
  for (const d of appended) if (d.hiddenByDefault) hidden.add(d.key);
  return { order: [...kept, ...appended.map((d) => d.key)], hidden: defs.map((d) => d.key).filter((k) => hidden.has(k)) };
}

export function storeCardLayout(key: string, layout: CardLayout, storage: Storage = localStorage): void {
  try {
    storage.setItem(key, JSON.stringify({ order: layout.order, hidden: layout.hidden }));
  } catch {
    // A full or blocked storage keeps the layout for this visit only.
  }
}

/** The layout with a member shown or hidden. */
export function toggleHidden(layout: CardLayout, key: string): CardLayout {
  const hidden = layout.hidden.includes(key) ? layout.hidden.filter((k) => k !== key) : [...layout.hidden, key];
  return { order: layout.order, hidden };
}

/** The members shown, in layout order. */
export function visibleKeys(layout: CardLayout): string[] {
  const hidden = new Set(layout.hidden);
  return layout.order.filter((k) => !hidden.has(k));
}

export const HEALTH_SLIDES = ['Buying Power', 'CSP Notional Obligation', 'Capital Utilization'] as const;

/** The stored slide of the Portfolio Health card: 0, 1 or 2; anything else reads as 0. */
export function loadHealthSlide(storage: Storage = localStorage): number {
  let raw: string | null = null;
  try {
    raw = storage.getItem(HEALTH_SLIDE_KEY);
  } catch {
    return 0;
  }
  return raw === '1' ? 1 : raw === '2' ? 2 : 0;
}

/** The slide after `slide`, the first after the last. */
export function nextHealthSlide(slide: number): number {
  return (slide + 1) % HEALTH_SLIDES.length;
}

export function storeHealthSlide(slide: number, storage: Storage = localStorage): void {
  try {
    storage.setItem(HEALTH_SLIDE_KEY, String(slide));
  } catch {
    // The slide holds for this visit only.
  }
}
