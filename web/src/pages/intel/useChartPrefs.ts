// The chart choices the technicals card keeps in local storage.

import { useCallback, useState } from 'react';
import {
  HIDDEN_KEY,
  MACD_HEIGHT_KEY,
  MACD_MIN_HEIGHT,
  RANGE_KEY,
  readChartRange,
  readHiddenCharts,
  readMacdHeight,
  type ChartName,
  type ChartRange,
} from './chartRules';

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Kept for this page life only.
  }
}

export interface ChartPrefs {
  range: ChartRange;
  setRange: (range: ChartRange) => void;
  hidden: ChartName[];
  toggleHidden: (name: ChartName) => void;
  macdHeight: number;
  /** While dragging: shown, not stored. */
  setMacdHeight: (height: number) => void;
  storeMacdHeight: (height: number) => void;
  resetMacdHeight: () => void;
}

export function useChartPrefs(): ChartPrefs {
  const [range, setRangeState] = useState<ChartRange>(() => readChartRange(read(RANGE_KEY)));
  const [hidden, setHidden] = useState<ChartName[]>(() => readHiddenCharts(read(HIDDEN_KEY)));
  const [macdHeight, setMacdHeight] = useState(() => readMacdHeight(read(MACD_HEIGHT_KEY)));

  const setRange = useCallback((next: ChartRange) => {
    setRangeState(next);
    write(RANGE_KEY, next);
  }, []);

  const toggleHidden = useCallback((name: ChartName) => {
    setHidden((current) => {
      const next = current.includes(name) ? current.filter((n) => n !== name) : [...current, name];
      write(HIDDEN_KEY, JSON.stringify(next));
      return next;
    });
  }, []);

  const storeMacdHeight = useCallback((height: number) => {
    setMacdHeight(height);
    write(MACD_HEIGHT_KEY, String(height));
  }, []);

  const resetMacdHeight = useCallback(() => storeMacdHeight(MACD_MIN_HEIGHT), [storeMacdHeight]);

  return { range, setRange, hidden, toggleHidden, macdHeight, setMacdHeight, storeMacdHeight, resetMacdHeight };
}
