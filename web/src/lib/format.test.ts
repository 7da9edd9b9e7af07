// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_FORMATTER_SETTINGS,
  dateOnly,
  formatDate,
  formatDay,
  formatMonthDay,
  formatElapsed,
  formatEta,
  formatTimeAgo,
  setFormatterSettings,
  type FormatterSettings,
} from './format';
import { formatGreek, formatMoney, formatStrike, signedColor, signedMoney } from './numberFormat';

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
    // Zero is never "−$0": a loss too small to show reads as nothing lost.
    ['small negative rounding to zero shows no minus', -0.4, { decimals: 0 }, {}, '$0'],
    ['float dust below a cent', -0.004, { decimals: 2 }, {}, '$0.00'],
    ['null', null, {}, {}, '—'],
    ['absent', undefined, {}, {}, '—'],
    ['not a number', Number.NaN, {}, {}, '—'],
    ['out-of-range decimals do not throw', 1.5, { decimals: 250 }, {}, '$1.50000000000000000000'],
  ])('%s', (_name, value, options, settings, expected) => {
    setFormatterSettings(settings);
    expect(formatMoney(value, options)).toBe(expected);
  });
});

describe('signedMoney and signedColor', () => {
  it.each<[string, number | null, Parameters<typeof signedMoney>[1], string, string]>([
    ['a gain', 2310.4, {}, '+$2,310.40', 'var(--color-positive)'],
    ['a loss keeps its minus before the "$"', -4855.28, {}, '−$4,855.28', 'var(--color-negative)'],
    ['a day that realised nothing', 0, {}, '$0.00', 'var(--text-muted)'],
    ['a loss of float dust', -0.001, {}, '$0.00', 'var(--text-muted)'],
    ['negative zero', -0, {}, '$0.00', 'var(--text-muted)'],
    ['at least 2 decimals, up to 4', -12.3456, { maxDecimals: 4 }, '−$12.3456', 'var(--color-negative)'],
    ['whole dollars', -1500.4, { decimals: 0 }, '−$1,500', 'var(--color-negative)'],
    ['no value', null, {}, '—', 'var(--text-dim)'],
  ])('%s', (_name, value, options, text, color) => {
    expect(signedMoney(value, options)).toBe(text);
    expect(signedColor(value, options?.maxDecimals ?? options?.decimals ?? 2)).toBe(color);
  });
});

describe('formatStrike', () => {
  it.each<[number | null, Partial<FormatterSettings>, string]>([
    [112.5, { priceDecimals: 0 }, '$112.50'],
    [100, { priceDecimals: 2 }, '$100'],
    [2.125, {}, '$2.125'],
    [1250, {}, '$1,250'],
    [null, {}, '—'],
  ])('%s is shown exactly whatever the price decimals', (value, settings, expected) => {
    setFormatterSettings(settings);
    expect(formatStrike(value)).toBe(expected);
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

  it.each<[FormatterSettings['dateFormat'], string, string]>([
    ['MM/DD/YYYY', '01/05/2024', '01/05'],
    ['DD/MM/YYYY', '05/01/2024', '05/01'],
    ['YYYY-MM-DD', '2024-01-05', '01-05'],
  ])('a fill time and a chart tick in %s', (dateFormat, day, tick) => {
    setFormatterSettings({ dateFormat });
    expect(formatDay('2024-01-05T15:42:10.000Z')).toBe(day);
    expect(formatDay(null)).toBe('—');
    expect(formatMonthDay('2024-01-05')).toBe(tick);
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
