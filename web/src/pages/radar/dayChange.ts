// Today's change of the symbols a result table shows, refreshed each minute while the US
// market is open (and once more just after it closes).

import { useEffect, useState } from 'react';
import { api } from '../../api/api';

export const DAY_CHANGE_POLL_MS = 60000;

const NY_PARTS = new Intl.DateTimeFormat('en-US', {
  timeZone: 'America/New_York',
  weekday: 'short',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

/** Whether `now` falls in 09:30–16:00 New York time on a weekday. Holidays are not considered. */
export function isUsMarketOpen(now: Date = new Date()): boolean {
  const parts = Object.fromEntries(NY_PARTS.formatToParts(now).map((p) => [p.type, p.value]));
  if (parts.weekday === 'Sat' || parts.weekday === 'Sun') return false;
  const minutes = Number(parts.hour) * 60 + Number(parts.minute);
  return minutes >= 570 && minutes < 960;
}

export type DayChangeMap = Record<string, number | null>;

/** The distinct symbols, sorted and joined: one fetch key per set of symbols. */
export function dayChangeKey(symbols: readonly string[]): string {
  return [...new Set(symbols.filter((s) => s))].sort().join(',');
}

export function useDayChange(symbols: readonly string[]): DayChangeMap {
  const key = dayChangeKey(symbols);
  const [map, setMap] = useState<DayChangeMap>({});
  useEffect(() => {
    if (key === '') return;
    let live = true;
    const fetchNow = () => {
      api.dayChange<DayChangeMap | null>(key.split(',')).then(
        (answer) => {
          if (live && answer && typeof answer === 'object') setMap(answer);
        },
        () => {},
      );
    };
    fetchNow();
    let wasOpen = isUsMarketOpen();
    const timer = setInterval(() => {
      const open = isUsMarketOpen();
      // The tick after the close still fetches, so the closing change shows.
      if (open || wasOpen) fetchNow();
      wasOpen = open;
    }, DAY_CHANGE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [key]);
  return map;
}
