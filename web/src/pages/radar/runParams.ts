// The overrides each screen run is started with: defaults per screen and mode, the user's
// stored edits laid over them, and how each value is edited (fractions as percentages).

export type ParamValue = number | boolean;
export type ParamObject = Record<string, unknown>;

export type FieldKind = 'percent' | 'plain' | 'dollars' | 'days' | 'percentAsIs' | 'check';

export interface ParamField {
  key: string;
  label: string;
  kind: FieldKind;
  step?: number;
  min?: number;
  /** Shown only while this check-box key is on. */
  shownWith?: string;
}

export const PUT_CORE_DEFAULTS = {
  iv_min: 0.25,
  iv_max: 0.7,
  delta_min: -0.3,
  delta_max: -0.05,
  price_min: 0,
  price_max: 55,
  dte_min: 2,
  dte_max: 60,
  premium_min: 0.25,
  spread_max: 0.2,
  earnings_buffer_days: 2,
} as const satisfies ParamObject;

export const PUT_EDGE_DEFAULTS = {
  iv_min: 0.5,
  iv_max: 1.5,
  delta_min: -0.3,
  delta_max: -0.05,
  price_min: 5,
  price_max: 120,
  dte_min: 2,
  dte_max: 60,
  premium_min: 0.35,
  spread_max: 0.25,
  earnings_buffer_days: 2,
} as const satisfies ParamObject;

export const PUT_FIELDS: readonly ParamField[] = [
  { key: 'iv_min', label: 'IV Min', kind: 'percent', step: 1, min: 0 },
  { key: 'iv_max', label: 'IV Max', kind: 'percent', step: 1, min: 0 },
  { key: 'delta_min', label: 'Delta Min', kind: 'plain', step: 0.01, min: -1 },
  { key: 'delta_max', label: 'Delta Max', kind: 'plain', step: 0.01, min: -1 },
  { key: 'price_min', label: 'Price Min', kind: 'dollars', step: 1, min: 0 },
  { key: 'price_max', label: 'Price Max', kind: 'dollars', step: 1, min: 0 },
  { key: 'dte_min', label: 'DTE Min', kind: 'days', step: 1, min: 0 },
  { key: 'dte_max', label: 'DTE Max', kind: 'days', step: 1, min: 0 },
  { key: 'premium_min', label: 'Min Premium', kind: 'dollars', step: 0.05, min: 0 },
  { key: 'spread_max', label: 'Max Spread', kind: 'percent', step: 1, min: 0 },
  { key: 'earnings_buffer_days', label: 'Earnings Buffer', kind: 'days', step: 1, min: 0 },
];

// The covered-call screen's spread limit is the sidecar's (`ccDefaults` adds it): a run that
// sends none gets the same value.
export const CC_OWNED_DEFAULTS = {
  dte_min: 14,
  dte_max: 45,
  delta_min: 0.1,
  delta_max: 0.48,
  oi_min: 20,
  yield_min: 4,
  iv_min: 0.2,
  exclude_near_earnings: false,
  earnings_buffer_days: 2,
} as const satisfies ParamObject;

export const CC_BUY_WRITE_DEFAULTS = {
  dte_min: 14,
  dte_max: 45,
  delta_min: 0.1,
  delta_max: 0.48,
  oi_min: 20,
} as const satisfies ParamObject;

/**
 * A covered-call mode's defaults with the spread limit the sidecar serves for that mode
 * ({owned: {spread_max}, buy_write: {spread_max}}); without it the key stays out.
 */
export function ccDefaults(mode: 'owned' | 'buy_write', served: unknown): ParamObject {
  const own: ParamObject = { ...(mode === 'owned' ? CC_OWNED_DEFAULTS : CC_BUY_WRITE_DEFAULTS) };
  const values: unknown = isPlainObject(served) ? served[mode] : undefined;
  const spread: unknown = isPlainObject(values) ? values.spread_max : undefined;
  if (typeof spread === 'number' && Number.isFinite(spread)) own.spread_max = spread;
  return own;
}

const CC_COMMON_FIELDS: readonly ParamField[] = [
  { key: 'dte_min', label: 'DTE Min', kind: 'days', step: 1, min: 0 },
  { key: 'dte_max', label: 'DTE Max', kind: 'days', step: 1, min: 0 },
  { key: 'delta_min', label: 'Delta Min', kind: 'plain', step: 0.01, min: 0 },
  { key: 'delta_max', label: 'Delta Max', kind: 'plain', step: 0.01, min: 0 },
  { key: 'spread_max', label: 'Max Spread', kind: 'percent', step: 1, min: 0 },
  { key: 'oi_min', label: 'Min OI', kind: 'plain', step: 10, min: 0 },
];

export const CC_OWNED_FIELDS: readonly ParamField[] = [
  ...CC_COMMON_FIELDS,
  { key: 'yield_min', label: 'Min Yield', kind: 'percentAsIs', step: 0.5, min: 0 },
  { key: 'iv_min', label: 'Min IV', kind: 'percent', step: 1, min: 0 },
  { key: 'exclude_near_earnings', label: 'Exclude near-earnings', kind: 'check' },
  { key: 'earnings_buffer_days', label: 'Earnings Buffer', kind: 'days', step: 1, min: 0, shownWith: 'exclude_near_earnings' },
];

export const CC_BUY_WRITE_FIELDS: readonly ParamField[] = CC_COMMON_FIELDS;

export const LONG_CALL_DEFAULTS = {
  price_max: 60,
  ratio_min: 0.85,
  delta_min: 0.82,
  delta_max: 0.95,
  dte_min: 150,
  dte_max: 800,
  iv_min: 0.25,
  oi_min: 500,
  spread_max: 0.1,
} as const satisfies ParamObject;

export const LONG_CALL_FIELDS: readonly ParamField[] = [
  { key: 'price_max', label: 'Price Max', kind: 'dollars', step: 5, min: 5 },
  { key: 'ratio_min', label: 'Min Ratio', kind: 'percent', step: 1, min: 50 },
  { key: 'delta_min', label: 'Delta Min', kind: 'plain', step: 0.01, min: 0.5 },
  { key: 'delta_max', label: 'Delta Max', kind: 'plain', step: 0.01, min: 0.7 },
  { key: 'dte_min', label: 'DTE Min', kind: 'days', step: 30, min: 60 },
  { key: 'dte_max', label: 'DTE Max', kind: 'days', step: 30, min: 180 },
  { key: 'iv_min', label: 'Min IV', kind: 'percent', step: 1, min: 0 },
  { key: 'oi_min', label: 'Min OI', kind: 'plain', step: 100, min: 0 },
  { key: 'spread_max', label: 'Max Spread', kind: 'percent', step: 1, min: 0 },
];

export const PARAM_KEYS = {
  putCore: 'brask_params_core',
  putEdge: 'brask_params_edge',
  ccOwned: 'cc_owned_params',
  ccBuyWrite: 'cc_buy_write_params',
  longCall: 'lc_params',
} as const;

function isPlainObject(value: unknown): value is ParamObject {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * The defaults with the object stored under `key` laid over them: stored keys win, keys the
 * defaults lack are kept, and a key the stored object predates takes its default. Missing or
 * unreadable storage gives the defaults.
 */
export function loadStoredParams(key: string, defaults: ParamObject, storage: Storage = localStorage): ParamObject {
  let text: string | null = null;
  try {
    text = storage.getItem(key);
  } catch {
    return { ...defaults };
  }
  if (text === null) return { ...defaults };
  try {
    const stored: unknown = JSON.parse(text);
    return isPlainObject(stored) ? { ...defaults, ...stored } : { ...defaults };
  } catch {
    return { ...defaults };
  }
}

export function storeParams(key: string, params: ParamObject | null, storage: Storage = localStorage): void {
  try {
    if (params === null) storage.removeItem(key);
    else storage.setItem(key, JSON.stringify(params));
  } catch {
    // The edit holds for this visit only.
  }
}

/** Whether an object departs from its defaults: a value differs or a key was added. */
export function differsFromDefaults(params: ParamObject, defaults: ParamObject): boolean {
  for (const key of Object.keys(params)) {
    if (!(key in defaults) || params[key] !== defaults[key]) return true;
  }
  return false;
}

/** The number a field shows for a stored value; a percent field shows the fraction × 100, whole. */
export function shownValue(kind: FieldKind, value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  return kind === 'percent' ? String(Math.round(value * 100)) : String(value);
}

/** The value stored for typed text, or null when it is not a number (the edit changes nothing). */
export function typedValue(kind: FieldKind, text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return null;
  return kind === 'percent' ? n / 100 : n;
}

export type PutRunAction = 'Core' | 'Edge' | 'Both';

export interface PutRunBody {
  mode?: 'Core' | 'Edge';
  core_overrides?: ParamObject;
  edge_overrides?: ParamObject;
}

/** The put screen's start body: one mode with its overrides, or both modes' overrides and no mode. */
export function putRunBody(action: PutRunAction, core: ParamObject, edge: ParamObject): PutRunBody {
  if (action === 'Core') return { mode: 'Core', core_overrides: core };
  if (action === 'Edge') return { mode: 'Edge', edge_overrides: edge };
  return { core_overrides: core, edge_overrides: edge };
}
