// Which sections and metric cards of the Performance page show, and the order of the cards,
// as the user chose them in "Customize".

import { initialOrder } from '../widgets/columns/columnState';

export const PERFORMANCE_SECTIONS = [
  { key: 'metrics', label: 'Metrics' },
  { key: 'strips', label: 'Best / Worst / Top Ann. Rate' },
  { key: 'charts', label: 'Charts' },
  { key: 'monthly', label: 'Monthly P&L' },
  { key: 'table', label: 'By Underlying' },
  { key: 'cycles', label: 'Wheel Cycles' },
  { key: 'cash', label: 'Cash Flow' },
] as const;

export type SectionKey = (typeof PERFORMANCE_SECTIONS)[number]['key'];

export const METRIC_CARDS = [
  { key: 'win_rate', label: 'Win Rate' },
  { key: 'positions', label: 'Positions Traded' },
  { key: 'avg_return', label: 'Avg Cycle Return' },
  { key: 'avg_duration', label: 'Avg Duration' },
  { key: 'streak', label: 'Current Streak' },
  { key: 'best_streak', label: 'Best Streak' },
  { key: 'profit_factor', label: 'Profit Factor' },
  { key: 'avg_win', label: 'Avg Win' },
  { key: 'avg_loss', label: 'Avg Loss' },
] as const;

export type MetricCardKey = (typeof METRIC_CARDS)[number]['key'];

export const SECTIONS_STORAGE_KEY = 'journal_sections';
export const METRIC_CARDS_STORAGE_KEY = 'journal_metric_cards';

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : []);

function readJson(storage: Storage, key: string): unknown {
  try {
    const raw = storage.getItem(key);
    return raw === null ? null : (JSON.parse(raw) as unknown);
  } catch {
    return null;
  }
}

function writeJson(storage: Storage, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // The choice holds for this visit only.
  }
}

/** The hidden sections: {"hidden": [...]}, or a plain list of keys as stored by older versions. */
export function loadHiddenSections(storage: Storage = localStorage): Set<string> {
  const stored = readJson(storage, SECTIONS_STORAGE_KEY);
  if (Array.isArray(stored)) return new Set(strings(stored));
  if (stored !== null && typeof stored === 'object') return new Set(strings((stored as { hidden?: unknown }).hidden));
  return new Set();
}

export function storeHiddenSections(hidden: ReadonlySet<string>, storage: Storage = localStorage): void {
  writeJson(storage, SECTIONS_STORAGE_KEY, { hidden: [...hidden] });
}

export interface MetricCardLayout {
  order: string[];
  hidden: Set<string>;
}

/** The stored order without keys that are no longer cards, new cards appended in definition order. */
export function loadMetricCardLayout(storage: Storage = localStorage): MetricCardLayout {
  const stored = readJson(storage, METRIC_CARDS_STORAGE_KEY);
  const obj = stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as { order?: unknown; hidden?: unknown }) : {};
  return { order: initialOrder(METRIC_CARDS, Array.isArray(obj.order) ? strings(obj.order) : null), hidden: new Set(strings(obj.hidden)) };
}

export function storeMetricCardLayout(layout: MetricCardLayout, storage: Storage = localStorage): void {
  writeJson(storage, METRIC_CARDS_STORAGE_KEY, { order: layout.order, hidden: [...layout.hidden] });
}

/** A key added to or taken out of a set, as a new set. */
export function toggled(set: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}
