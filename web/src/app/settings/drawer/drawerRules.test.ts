// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { account } from '../../../test/fakeSidecar';
import { hangingResponse, installFakeFetch, jsonResponse } from '../../../test/fakeFetch';
import { contrastRatio, isLowContrast } from './contrast';
import { importResultLine, importTargets, lastSegment, refusedLine, untrackedLine } from './CsvImport';
import { prefsFromAnswer, prefsToSave, DEFAULT_PREFS } from './IntelligenceGroup';
import { validPort } from './MobileGroup';
import { maskedKey } from './PairingDialog';
import { sliderText } from './Slider';
import { BACKUP_TIMEOUT_MS, backupNow, joinBackupLists, keepDaysFrom } from './StorageGroup';
import { switchExplanation } from './SyncGroup';

describe('contrast against the surface', () => {
  it.each([
    ['an accent equal to the surface', '#13131a', '#13131a', true],
    ['the dark accent on the dark surface', '#6366f1', '#13131a', false],
    ['a dark grey on the dark surface', '#2a2a40', '#13131a', true],
    ['the light surface under a near-white colour', '#f0f0f0', '#ffffff', true],
    ['three hex digits give no mark', '#131', '#13131a', false],
    ['a named colour gives no mark', 'red', '#13131a', false],
    ['without "#" it still counts', '13131a', '#13131a', true],
  ])('%s', (_name, colour, surface, low) => {
    expect(isLowContrast(colour, surface)).toBe(low);
  });

  it('black on white is 21, a colour on itself 1', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#6366f1', '#6366f1')).toBe(1);
  });
});

describe('slider values', () => {
  it.each([
    [1.5, 0.1, '', '1.5'],
    [2, 0.1, '', '2.0'],
    [66, 1, '%', '66%'],
    [7, 1, 'd', '7d'],
  ])('%s with step %s reads %s', (value, step, suffix, text) => {
    expect(sliderText(value, step, suffix)).toBe(text);
  });
});

describe('CSV import', () => {
  it.each([
    ['nothing skipped', { inserted: 42, skipped: 0 }, 'en-US', '✓ Roth: 42 imported'],
    ['three skipped', { inserted: 42, skipped: 3 }, 'en-US', '✓ Roth: 42 imported (3 already in DB)'],
    ['counts grouped by the locale', { inserted: 12345, skipped: 1200 }, 'de-DE', '✓ Roth: 12.345 imported (1.200 already in DB)'],
    ['an answer without counts', {}, 'en-US', '✓ Roth: 0 imported'],
  ] as const)('result line: %s', (_name, answer, locale, line) => {
    expect(importResultLine('Roth', answer, locale)).toBe(line);
  });

  it.each([
    ['no futures or cryptocurrency', { inserted: 3, futures_skipped: 0, crypto_skipped: 0 }, 'en-US', null],
    ['an answer without the counts', { inserted: 3 }, 'en-US', null],
    ['futures rows', { futures_skipped: 12 }, 'en-US', '12 futures rows skipped: futures are not tracked'],
    ['one futures row', { futures_skipped: 1 }, 'en-US', '1 futures row skipped: futures are not tracked'],
    [
      'both, grouped by the locale',
      { futures_skipped: 1200, crypto_skipped: 3 },
      'de-DE',
      '1.200 futures rows skipped: futures are not tracked; 3 cryptocurrency rows skipped: cryptocurrency is not tracked',
    ],
  ] as const)('untracked rows: %s', (_name, answer, locale, line) => {
    expect(untrackedLine(answer, locale)).toBe(line);
  });

  it.each([
    ['no file refused', { inserted: 3, refused: [] }, null],
    ['an answer without the list', { inserted: 3 }, null],
    [
      'two files refused',
      { refused: [{ file: 'a.csv', reason: 'a.csv: the file is empty' }, { file: 'b.csv', reason: 'b.csv, line 2: Quantity is not a number' }] },
      'Not imported: a.csv: the file is empty; b.csv, line 2: Quantity is not a number',
    ],
    ['a refusal without its reason names the file', { refused: [{ file: 'c.csv' }] }, 'Not imported: c.csv'],
  ] as const)('refused files: %s', (_name, answer, line) => {
    expect(refusedLine(answer)).toBe(line);
  });

  it('offers only user-created portfolios unless synced import is allowed', () => {
    const synced = account('5WT001', 'Individual');
    const mine = account('USR-001', 'CSV', { is_user_created: 1 });
    expect(importTargets([synced, mine], false).map((a) => a.account_number)).toEqual(['USR-001']);
    expect(importTargets([synced, mine], true).map((a) => a.account_number)).toEqual(['5WT001', 'USR-001']);
  });

  it.each([
    ['/home/me/exports/tasty.csv', 'tasty.csv'],
    ['/home/me/exports/', 'exports'],
    ['C:\\exports\\rh.csv', 'rh.csv'],
  ])('the name of %s is %s', (path, name) => {
    expect(lastSegment(path)).toBe(name);
  });
});

describe('assistant preferences', () => {
  it('shows the former name "Orvell" as "Tamsel" and falls back to the defaults', () => {
    expect(prefsFromAnswer({ preset: 'coach', assistant_name: 'Orvell', about_user: 'a', response_style: 'b' }).prefs).toEqual({
      preset: 'coach',
      assistant_name: 'Tamsel',
      about_user: 'a',
      response_style: 'b',
    });
    expect(prefsFromAnswer(null).prefs).toEqual(DEFAULT_PREFS);
  });

  it.each([
    ['a blank name saves as Tamsel', '   ', 'Tamsel'],
    ['a name is trimmed', '  Ada ', 'Ada'],
  ])('%s', (_name, given, saved) => {
    expect(prefsToSave({ ...DEFAULT_PREFS, assistant_name: given }).assistant_name).toBe(saved);
  });
});

describe('remote access port', () => {
  it.each([
    ['80', null],
    ['1023', null],
    ['1024', 1024],
    ['8787', 8787],
    ['65535', 65535],
    ['65536', null],
    ['', null],
    ['80.5', null],
    ['abc', null],
  ])('%s → %s', (text, port) => {
    expect(validPort(text)).toBe(port);
  });
});

describe('storage', () => {
  it.each([
    ['an OK answer', true, { keep_days: 14 }, 14],
    ['an answer without the field', true, {}, 7],
    ['an answer that is not OK', false, { keep_days: 30 }, 7],
  ])('retention from %s', (_name, ok, body, days) => {
    expect(keepDaysFrom(ok, body)).toBe(days);
  });

  it('joins the local and custom backups, tagging each', () => {
    const entries = joinBackupLists({
      local: [{ date: '2026-12-01', time: '10:00', manual: true, size_kb: 120, path: '/b/desk_2026-12-01_manual.db' }],
      custom: [{ date: '2026-11-30', manual: false, size_kb: 90, path: '/c/desk_2026-11-30.db' }, { nope: 1 }],
    });
    expect(entries.map((e) => [e.source, e.manual, e.time])).toEqual([
      ['local', true, '10:00'],
      ['custom', false, undefined],
    ]);
  });

  describe('Backup Now', () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it('an answer after the time-out counts as timed out', async () => {
      vi.useFakeTimers();
      const { requests } = installFakeFetch(hangingResponse);
      const outcome = backupNow();
      await vi.advanceTimersByTimeAsync(BACKUP_TIMEOUT_MS + 1000);
      await expect(outcome).resolves.toEqual({ kind: 'failed', line: 'Backup timed out — try restarting the app.' });
      expect(requests[0]?.method).toBe('POST');
    });

    it.each([
      ['an OK answer', () => jsonResponse({ ok: true, path: '/b/x.db' }), { kind: 'saved' }],
      ['a failed answer', () => jsonResponse({ detail: 'disk full' }, 500), { kind: 'failed', line: 'Backup failed — check that the app is running.' }],
      [
        'no answer',
        () => Promise.reject(new TypeError('Failed to fetch')),
        { kind: 'failed', line: 'Could not reach the local server.' },
      ],
    ])('%s', async (_name, respond, outcome) => {
      installFakeFetch(respond);
      await expect(backupNow()).resolves.toEqual(outcome);
    });
  });
});

describe('sync folder confirmation', () => {
  it.each([
    ['local', false, 'Tamsel will use a local database going forward. The current sync folder is not modified.'],
    ['icloud', true, 'An existing Tamsel database was found at this location. That copy will be used — your current database will not be overwritten.'],
    ['icloud', false, 'Your current database will be copied to this location. If another Mac has newer data here, finish syncing it first before confirming.'],
  ] as const)('%s with a database there: %s', (mode, hasDb, text) => {
    expect(switchExplanation(mode, hasDb)).toBe(text);
  });
});

it('the pairing key shows as at most 20 dots', () => {
  expect(maskedKey('abc')).toBe('•••');
  expect(maskedKey('x'.repeat(64))).toBe('•'.repeat(20));
});
