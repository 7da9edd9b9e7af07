// The earnings sync stores an earnings date's time of day as "BMO" (before the open), "AMC"
// (after the close) or "Unknown"; only the first two say anything worth showing.

export type EarningsSession = 'BMO' | 'AMC';

/** "BMO" or "AMC" as stored; null for "Unknown", nothing, or anything else. */
export function earningsSession(timeOfDay: string | null | undefined): EarningsSession | null {
  const t = timeOfDay?.trim().toUpperCase();
  return t === 'BMO' || t === 'AMC' ? t : null;
}

/** "Before Market Open", "After Market Close", or null when the time is not known. */
export function earningsSessionLabel(timeOfDay: string | null | undefined): string | null {
  const s = earningsSession(timeOfDay);
  if (s === 'BMO') return 'Before Market Open';
  if (s === 'AMC') return 'After Market Close';
  return null;
}
