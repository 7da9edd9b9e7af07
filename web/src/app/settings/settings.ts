// The display settings object, kept whole under one local-storage key, and its normalisation.

import type { DateFormat, NumberLocale } from '../../lib/format';

export const SETTINGS_KEY = 'orvell_settings';

export const THEMES = ['dark', 'midnight', 'emerald', 'amber', 'light'] as const;
export type ThemeName = (typeof THEMES)[number];

export type RowDensity = 'compact' | 'normal' | 'comfortable';
export type CostBasisMethod = 'trade_history' | 'wheel' | 'share_cost';

export interface BriefSections {
  allPositions: boolean;
  pnlByUnderlying: boolean;
  sectorDistribution: boolean;
  braskStatus: boolean;
  signalSummary: boolean;
}

export interface Settings {
  dateFormat: DateFormat;
  priceDecimals: number;
  greekDecimals: number;
  theme: ThemeName;
  rowDensity: RowDensity;
  pollInterval: number;
  numberFormat: NumberLocale;
  costBasisMethod: CostBasisMethod;
  briefSections: BriefSections;
  earningsAlertDays: number;
  expiringDte: number;
  rollDte: number;
  rollCapturedCeiling: number;
  putCloseTarget: number;
  floorBreachThreshold: number;
  tesCloseThreshold: number;
  ccAboveCbCloseTarget: number;
  ccBelowCbCloseTarget: number;
  /** Keys this page does not know stay as stored. */
  [other: string]: unknown;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  dateFormat: 'MM/DD/YYYY',
  priceDecimals: 0,
  greekDecimals: 1,
  theme: 'dark',
  rowDensity: 'normal',
  pollInterval: 60,
  numberFormat: 'en-US',
  costBasisMethod: 'trade_history',
  briefSections: Object.freeze({
    allPositions: true,
    pnlByUnderlying: true,
    sectorDistribution: true,
    braskStatus: true,
    signalSummary: true,
  }),
  earningsAlertDays: 14,
  expiringDte: 7,
  rollDte: 7,
  rollCapturedCeiling: 50,
  putCloseTarget: 66,
  floorBreachThreshold: 25,
  tesCloseThreshold: 1.5,
  ccAboveCbCloseTarget: 75,
  ccBelowCbCloseTarget: 68,
}) as Settings;

/** A number from a stored number or numeric text; NaN for anything else. */
function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function oneOfNumbers(value: unknown, allowed: readonly number[], fallback: number): number {
  const n = toNumber(value);
  return allowed.includes(n) ? n : fallback;
}

function clamped(value: unknown, min: number, max: number, fallback: number): number {
  const n = toNumber(value);
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : fallback;
}

/** Decimal places: whole numbers 0 to 2, so no stored value can make the formatters throw. */
function decimals(value: unknown, fallback: number): number {
  return Math.trunc(clamped(value, 0, 2, fallback));
}

function briefSections(value: unknown): BriefSections {
  const base = { ...DEFAULT_SETTINGS.briefSections };
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return base;
  return { ...base, ...(value as Partial<BriefSections>) };
}

/** Lays a stored object over the defaults and brings every known key into its allowed values. */
export function normalizeSettings(stored: Record<string, unknown>): Settings {
  const d = DEFAULT_SETTINGS;
  const s: Record<string, unknown> = { ...d, ...stored };
  return {
    ...s,
    dateFormat: oneOf(s.dateFormat, ['MM/DD/YYYY', 'DD/MM/YYYY', 'YYYY-MM-DD'], d.dateFormat),
    priceDecimals: decimals(s.priceDecimals, d.priceDecimals),
    greekDecimals: decimals(s.greekDecimals, d.greekDecimals),
    theme: oneOf(s.theme, THEMES, d.theme),
    rowDensity: oneOf(s.rowDensity, ['compact', 'normal', 'comfortable'], d.rowDensity),
    pollInterval: oneOfNumbers(s.pollInterval, [30, 60, 120, 300], d.pollInterval),
    numberFormat: oneOf(s.numberFormat, ['en-US', 'de-DE'], d.numberFormat),
    costBasisMethod: oneOf(s.costBasisMethod, ['trade_history', 'wheel', 'share_cost'], d.costBasisMethod),
    briefSections: briefSections(stored.briefSections),
    earningsAlertDays: oneOfNumbers(s.earningsAlertDays, [7, 14, 21, 30], d.earningsAlertDays),
    expiringDte: clamped(s.expiringDte, 1, 21, d.expiringDte),
    rollDte: oneOfNumbers(s.rollDte, [7, 14, 21, 28], d.rollDte),
    rollCapturedCeiling: clamped(s.rollCapturedCeiling, 30, 70, d.rollCapturedCeiling),
    putCloseTarget: clamped(s.putCloseTarget, 40, 85, d.putCloseTarget),
    floorBreachThreshold: clamped(s.floorBreachThreshold, 10, 40, d.floorBreachThreshold),
    tesCloseThreshold: clamped(s.tesCloseThreshold, 0.5, 3, d.tesCloseThreshold),
    ccAboveCbCloseTarget: clamped(s.ccAboveCbCloseTarget, 60, 92, d.ccAboveCbCloseTarget),
    ccBelowCbCloseTarget: clamped(s.ccBelowCbCloseTarget, 50, 85, d.ccBelowCbCloseTarget),
  };
}

function defaults(): Settings {
  return normalizeSettings({});
}

/** The stored settings, normalised; the defaults when nothing usable is stored. */
export function loadSettings(storage: Storage = localStorage): Settings {
  let raw: string | null;
  try {
    raw = storage.getItem(SETTINGS_KEY);
  } catch {
    return defaults();
  }
  if (raw === null) return defaults();
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return defaults();
    return normalizeSettings(parsed as Record<string, unknown>);
  } catch {
    return defaults();
  }
}

export function saveSettings(settings: Settings, storage: Storage = localStorage): void {
  try {
    storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // A full or blocked storage keeps the settings for this page life only.
  }
}

export function clearSettings(storage: Storage = localStorage): void {
  try {
    storage.removeItem(SETTINGS_KEY);
  } catch {
    // Nothing stored, nothing to do.
  }
}
