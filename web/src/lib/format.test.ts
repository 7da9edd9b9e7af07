import { afterEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_FORMATTER_SETTINGS,
  dateOnly,
  formatDate,
  formatElapsed,
  formatEta,
  formatTimeAgo,
  setFormatterSettings,
  type FormatterSettings,
} from './format';
import { formatGreek, formatMoney } from './numberFormat';

afterEach(() => setFormatterSettings(DEFAULT_FORMATTER_SETTINGS));

describe('formatMoney', () => {
  it.each<[string, number | null | undefined, Parameters<typeof formatMoney>[1], Partial<FormatterSettings>, string]>([
    ['negative, 0 decimals, en-US', -1234.5, { decimals: 0 }, {}, '−$1,235'],
    ['negative, 0 decimals, de-DE', -1234.5, { decimals: 0 }, { numberFormat: 'de-DE' }, '−$1.235'],
    ['two decimals in de-DE', 1234567.891, { decimals: 2 }, { numberFormat: 'de-DE' }, '$1.234.567,89'],
    ['the price-decimals setting when no decimals given', 12.345, {}, { priceDecimals: 2 }, '$12.35'],
    ['zero with sign', 0, { sign: true }, {}, '+$0'],
    ['positive with sign', 5, { sign: true }, {}, '+$5'],
    ['negative with sign', -5, { sign: true }, {}, '−$5'],
    ['small negative rounding to zero keeps the minus', -0.4, { decimals: 0 }, {}, '−$0'],
    ['null', null, {}, {}, '—'],
    ['absent', undefined, {}, {}, '—'],
    ['not a number', Number.NaN, {}, {}, '—'],
    ['out-of-range decimals do not throw', 1.5, { decimals: 250 }, {}, '$1.50000000000000000000'],
  ])('%s', (_name, value, options, settings, expected) => {
    setFormatterSettings(settings);
    expect(formatMoney(value, options)).toBe(expected);
  });
});

describe('formatGreek', () => {
  it.each<[number | null, number | undefined, string]>([
    [0.45678, undefined, '0.5'],
    [0.45678, 3, '0.457'],
    [-12, 2, '-12.00'],
    [null, 2, '—'],
  ])('%s with %s decimals gives %s', (value, decimals, expected) => {
    expect(formatGreek(value, decimals)).toBe(expected);
  });

  it('uses "." whatever the number locale', () => {
    setFormatterSettings({ numberFormat: 'de-DE' });
    expect(formatGreek(1.25, 2)).toBe('1.25');
  });
});

describe('dates', () => {
  it.each<[FormatterSettings['dateFormat'], string]>([
    ['MM/DD/YYYY', '01/05/2024'],
    ['DD/MM/YYYY', '05/01/2024'],
    ['YYYY-MM-DD', '2024-01-05'],
  ])('formatDate in %s', (dateFormat, expected) => {
    setFormatterSettings({ dateFormat });
    expect(formatDate('2024-01-05')).toBe(expected);
  });

  it('dateOnly takes the date part', () => {
    expect(dateOnly('2024-01-05T10:00:00Z')).toBe('2024-01-05');
  });
});

describe('formatTimeAgo', () => {
  const now = Date.parse('2024-01-10T12:00:00Z');
  it.each<[string, string]>([
    ['', ''],
    ['2024-01-10T11:59:30Z', 'just now'],
    ['2024-01-10T12:05:00Z', 'just now'], // a clock a little ahead
    ['2024-01-10T11:55:00Z', '5m ago'],
    ['2024-01-10T09:00:01Z', '2h ago'],
    ['2024-01-08T12:00:00Z', '2d ago'],
    ['2024-01-03T12:00:01Z', '6d ago'],
    ['2024-01-03T12:00:00Z', '01/03/2024'],
    // Date, blank, time: read as UTC (the test zone is UTC+9, so local reading would say 11h ago).
    ['2024-01-10 10:00:00', '2h ago'],
    ['2023-12-25 10:00:00', '12/25/2023'],
  ])('%s gives %s', (ts, expected) => {
    expect(formatTimeAgo(ts, now)).toBe(expected);
  });
});

describe('formatElapsed and formatEta', () => {
  it.each<[number, string]>([
    [0, '0s'],
    [59.9, '59s'],
    [60, '1m 0s'],
    [125.4, '2m 5s'],
  ])('formatElapsed(%s) is %s', (s, expected) => {
    expect(formatElapsed(s)).toBe(expected);
  });

  it.each<[number, number, string]>([
    [0.5, 30, '~30s'],
    [0.005, 30, '…'],
    [0.01, 30, '…'],
    [0.5, 0, '…'],
    [1, 30, 'done'],
    [1.2, 30, 'done'],
    [0.25, 60, '~3m'],
    [0.1, 10, '~1m'],
    [Number.NaN, 10, '…'],
  ])('formatEta(%s, %s) is %s', (fraction, elapsed, expected) => {
    expect(formatEta(fraction, elapsed, '…')).toBe(expected);
  });
});
