// The chart data of the technicals card: one entry per symbol and range, filled from the
// dossier for its own range and from the chart route for the others.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { anyDrawable, RESULT_RANGE, type ChartRange } from './chartRules';
import type { ChartAnswer, ChartSeries, IntelResult } from './types';

export const EMPTY_SERIES: ChartSeries = Object.freeze({ rsi_series: [], macd_series: [], price_series: [] }) as ChartSeries;

export const cacheKey = (symbol: string, range: string) => `${symbol}:${range}`;

const list = <T,>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

/** The dossier's own series, for its range, when it has an RSI series; else null. */
export function seriesOfResult(result: IntelResult | null): ChartSeries | null {
  const t = result?.technicals;
  if (!t || list(t.rsi_series).length === 0) return null;
  return { rsi_series: list(t.rsi_series), macd_series: list(t.macd_series), price_series: list(t.price_series) };
}

/**
 * What a chart answer puts in the cache, and whether it replaces the charts on screen: only an
 * answer without an error that has something to draw does; any other is kept as empty series.
 */
export function entryOfAnswer(answer: ChartAnswer | null | undefined): { entry: ChartSeries; show: boolean } {
  if (!answer || typeof answer !== 'object' || answer.error) return { entry: EMPTY_SERIES, show: false };
  const entry = { rsi_series: list(answer.rsi_series), macd_series: list(answer.macd_series), price_series: list(answer.price_series) };
  return anyDrawable(entry) ? { entry, show: true } : { entry: EMPTY_SERIES, show: false };
}

export interface ChartData {
  data: ChartSeries;
  loading: boolean;
  /** Empties the cache and the charts on screen (a new analysis). */
  reset: () => void;
}

export function useChartData(symbol: string | null, range: ChartRange, result: IntelResult | null): ChartData {
  const cache = useRef(new Map<string, ChartSeries>());
  const inFlight = useRef(new Set<string>());
  // A reset drops the answers of requests made before it.
  const generation = useRef(0);
  const wanted = useRef<string | null>(null);
  const [data, setData] = useState<ChartSeries>(EMPTY_SERIES);
  const [loading, setLoading] = useState(false);

  const reset = useCallback(() => {
    generation.current += 1;
    cache.current.clear();
    inFlight.current.clear();
    setData(EMPTY_SERIES);
    setLoading(false);
  }, []);

  useEffect(() => {
    // Not while the analysis loads: its answer may bring this range's series itself.
    if (!symbol || !result) return;
    const key = cacheKey(symbol, range);
    wanted.current = key;
    const cached = cache.current.get(key);
    if (cached) {
      setData(cached);
      setLoading(false);
      return;
    }
    const own = range === RESULT_RANGE ? seriesOfResult(result) : null;
    if (own) {
      cache.current.set(key, own);
      setData(own);
      setLoading(false);
      return;
    }
    setLoading(true);
    if (inFlight.current.has(key)) return;
    inFlight.current.add(key);
    const gen = generation.current;
    api.intelChart<ChartAnswer>(symbol, range).then(
      (answer) => {
        if (gen !== generation.current) return;
        inFlight.current.delete(key);
        const { entry, show } = entryOfAnswer(answer);
        cache.current.set(key, entry);
        if (wanted.current === key) {
          if (show) setData(entry);
          setLoading(false);
        }
      },
      () => {
        if (gen !== generation.current) return;
        inFlight.current.delete(key);
        if (wanted.current === key) setLoading(false);
      },
    );
  }, [symbol, range, result]);

  return { data, loading, reset };
}
