// The technicals card's rules: chart ranges and stored chart choices, axis ticks, and the
// colours and labels of the indicators.

import type { ChartSeries, MacdPoint, RsiPoint, Technicals } from './types';

export const CHART_RANGES = ['1D', '5D', '1M', '3M', '6M', '1Y', '2Y'] as const;
export type ChartRange = (typeof CHART_RANGES)[number];

/** The range whose series come with the dossier itself. */
export const RESULT_RANGE: ChartRange = '3M';

export const CHART_NAMES = ['price', 'rsi', 'macd'] as const;
export type ChartName = (typeof CHART_NAMES)[number];

export const RANGE_KEY = 'intel_chart_range';
export const HIDDEN_KEY = 'intel_hidden_charts';
export const MACD_HEIGHT_KEY = 'intel_macd_height';

export const MACD_MIN_HEIGHT = 150;
export const MACD_MAX_HEIGHT = 800;

/** A stored range; anything outside the seven reads as "1M". */
export function readChartRange(stored: string | null): ChartRange {
  return (CHART_RANGES as readonly string[]).includes(stored ?? '') ? (stored as ChartRange) : '1M';
}

/** The stored hidden charts; text that does not parse, and unknown names, count as none. */
export function readHiddenCharts(stored: string | null): ChartName[] {
  if (stored === null) return [];
  try {
    const parsed: unknown = JSON.parse(stored);
    if (!Array.isArray(parsed)) return [];
    return CHART_NAMES.filter((name) => parsed.includes(name));
  } catch {
    return [];
  }
}

/** A stored MACD height; below the minimum or not a whole number reads as the minimum. */
export function readMacdHeight(stored: string | null): number {
  const n = stored === null || stored.trim() === '' ? NaN : Number(stored);
  return Number.isInteger(n) && n >= MACD_MIN_HEIGHT ? n : MACD_MIN_HEIGHT;
}

/** The MACD height a drag gives: the start height plus the pointer's movement, kept within bounds. */
export function draggedMacdHeight(start: number, dy: number): number {
  return Math.min(MACD_MAX_HEIGHT, Math.max(MACD_MIN_HEIGHT, Math.round(start + dy)));
}

export interface Ticks {
  ticks: number[];
  low: number;
  high: number;
  step: number;
}

/** Round axis ticks that cover min to max with about `count` of them. */
export function niceTicks(min: number, max: number, count = 5): Ticks {
  if (!Number.isFinite(min) || !Number.isFinite(max) || min === max) return { ticks: [min], low: min, high: max, step: 0 };
  const raw = (max - min) / Math.max(1, count - 1);
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const r = raw / magnitude;
  const step = magnitude * (r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10);
  const low = Math.floor(min / step) * step;
  const high = Math.ceil(max / step) * step;
  const ticks: number[] = [];
  for (let i = 0; ; i++) {
    const t = low + i * step;
    if (t > high + step / 2) break;
    ticks.push(Math.round(t * 1e10) / 1e10);
  }
  return { ticks, low, high, step };
}

/** Decimals of the price axis labels by the tick step. */
export function tickDecimals(step: number): number {
  if (step >= 1) return 0;
  if (step >= 0.1) return 1;
  return 2;
}

const known = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

export function rsiLabel(value: number | null | undefined): string {
  if (!known(value)) return 'N/A';
  if (value >= 70) return 'Overbought';
  if (value <= 30) return 'Oversold';
  if (value >= 55) return 'Bullish';
  if (value <= 45) return 'Bearish';
  return 'Neutral';
}

const MUTED = 'var(--text-muted)';

export function rsiColor(value: number | null | undefined): string {
  if (!known(value)) return MUTED;
  if (value >= 70) return 'var(--color-negative)';
  if (value <= 30) return 'var(--color-positive)';
  if (value >= 55) return 'var(--accent-lit)';
  if (value <= 45) return 'var(--color-warning)';
  return MUTED;
}

export function trendColor(trend: string | null | undefined): string {
  const t = trend ?? '';
  if (t.includes('Strong up')) return 'var(--color-positive)';
  if (t.includes('Uptrend') || t.includes('Bullish')) return 'var(--color-positive-soft)';
  if (t.includes('Downtrend') || t.includes('Bearish')) return 'var(--color-negative-soft)';
  return MUTED;
}

/** Whether a series is worth drawing: more than one point. */
export function drawable(series: readonly unknown[] | null | undefined): boolean {
  return (series?.length ?? 0) > 1;
}

export function anyDrawable(data: ChartSeries): boolean {
  return drawable(data.rsi_series) || drawable(data.macd_series) || drawable(data.price_series);
}

export interface RsiReading {
  value: number | null;
  label: string;
}

/** The RSI shown: the last point of the shown series, else the dossier's own reading. */
export function latestRsi(series: readonly RsiPoint[], technicals: Technicals): RsiReading {
  const last = series.at(-1);
  if (last && known(last.rsi)) return { value: last.rsi, label: rsiLabel(last.rsi) };
  const value = known(technicals.rsi) ? technicals.rsi : null;
  return { value, label: technicals.rsi_signal || '—' };
}

/** The MACD text: the crossover of the last shown point, else the dossier's own signal. */
export function macdText(series: readonly MacdPoint[], technicals: Technicals): string {
  const last = series.at(-1);
  if (last && known(last.macd) && known(last.signal)) {
    const cross = last.macd > last.signal ? 'Bullish crossover' : 'Bearish crossover';
    if (!known(last.histogram)) return cross;
    return cross + (last.histogram > 0 ? ' (strengthening)' : ' (weakening)');
  }
  return technicals.macd_signal || '—';
}
