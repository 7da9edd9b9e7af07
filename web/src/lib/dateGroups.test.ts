// @vitest-environment node
import { afterAll, describe, expect, it } from 'vitest';
import { dateGroupOf, type DateGroupMode } from './dateGroups';

const ZONE = process.env.TZ;
afterAll(() => {
  process.env.TZ = ZONE;
});

// Times between 05:00 and 09:00 UTC fall on the same date in both zones. 2025-03-09 is a Sunday;
// the week it ends began on Monday 2025-03-03.
const CASES: ReadonlyArray<{ name: string; ts: string | null; mode: DateGroupMode; key: string; label: string }> = [
  { name: 'a broker fill by its local day', ts: '2025-03-05T06:42:10.000Z', mode: 'day', key: '2025-03-05', label: 'Mar 5, 2025' },
  { name: 'a date-only import at midnight UTC by its own date', ts: '2025-03-05T00:00:00+00:00', mode: 'day', key: '2025-03-05', label: 'Mar 5, 2025' },
  { name: 'midnight UTC with Z', ts: '2025-03-01T00:00:00Z', mode: 'month', key: '2025-03', label: 'March 2025' },
  { name: 'a date without a time', ts: '2025-01-01', mode: 'year', key: '2025', label: '2025' },
  { name: 'a zoneless sidecar time as UTC', ts: '2025-03-05 06:42:10', mode: 'day', key: '2025-03-05', label: 'Mar 5, 2025' },
  { name: 'a Sunday in the week of the Monday before', ts: '2025-03-09T06:00:00Z', mode: 'week', key: '2025-03-03', label: 'Week of Mar 3, 2025' },
  { name: 'a date-only Sunday likewise', ts: '2025-03-09T00:00:00+00:00', mode: 'week', key: '2025-03-03', label: 'Week of Mar 3, 2025' },
  { name: 'a Monday starts its own week', ts: '2025-03-10T06:00:00Z', mode: 'week', key: '2025-03-10', label: 'Week of Mar 10, 2025' },
  { name: 'a week across the year end', ts: '2025-01-01T06:00:00Z', mode: 'week', key: '2024-12-30', label: 'Week of Dec 30, 2024' },
  { name: 'no timestamp', ts: null, mode: 'day', key: 'zzz', label: 'Unknown' },
  { name: 'an unreadable timestamp', ts: 'soon', mode: 'month', key: 'zzz', label: 'Unknown' },
];

describe.each(['America/New_York', 'Asia/Tokyo'])('dateGroupOf in %s', (zone) => {
  it.each(CASES)('$name', ({ ts, mode, key, label }) => {
    process.env.TZ = zone;
    expect(dateGroupOf(ts, mode)).toEqual({ key, label });
  });
});

describe('dateGroupOf at the edges of a local day', () => {
  it.each([
    // 01:30 UTC is still the evening before in New York, and the same morning in Tokyo.
    { zone: 'America/New_York', ts: '2025-03-06T01:30:00Z', key: '2025-03-05' },
    { zone: 'Asia/Tokyo', ts: '2025-03-05T16:30:00Z', key: '2025-03-06' },
    { zone: 'Asia/Tokyo', ts: '2025-03-05T10:00:00-05:00', key: '2025-03-06' },
  ])('$ts in $zone falls on $key', ({ zone, ts, key }) => {
    process.env.TZ = zone;
    expect(dateGroupOf(ts, 'day').key).toBe(key);
  });
});
