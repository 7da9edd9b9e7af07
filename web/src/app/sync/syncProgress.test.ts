// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asSyncLog, asSyncStatus, estimateSyncProgress, lastSyncFailure, syncBrokerName } from './syncProgress';

const COUNT2 = 'Syncing [tastytrade] → 2 account(s) to sync';
const start = (n: string) => `Syncing [tastytrade/${n}] → Starting`;
const done = (n: string) => `Syncing [tastytrade/${n}] → Done`;

describe('progress estimate', () => {
  it.each([
    ['one of two accounts done, the second under way, 30 s in', [COUNT2, start('A'), done('A'), start('B')], 30, 0.525],
    ['the same 90 s in: the second account has filled 60% of its share', [COUNT2, start('A'), done('A'), start('B')], 90, 0.78],
    ['no account count yet after 10 s: capped early', ['Syncing [tastytrade] → Authenticating'], 10, 0.08],
    ['no account count yet after 1 s', [], 1, 0.05],
    ['the count alone, nothing started', [COUNT2], 500, 0.1],
    ['a long-running account stops short of its whole share', ['Syncing [alpaca] → 1 account(s) to sync', start('A')], 5000, 0.1 + 0.85 * 0.95],
    ['every account done but no end line', [COUNT2, start('A'), done('A'), start('B'), done('B')], 200, 0.95],
    ['the end line', [COUNT2, start('A'), 'Syncing → Complete'], 3, 1],
    // The broker-level lines have no "/" in their brackets and count neither as starts nor ends.
    ['broker lines are not account lines', ['Syncing [tastytrade] → 1 account(s) to sync', 'Syncing [tastytrade] → Done'], 40, 0.1],
    ['the first count line wins', [COUNT2, 'Syncing [alpaca] → 5 account(s) to sync', start('A')], 25, 0.1 + 0.425 * 0.5],
  ])('%s', (_name, lines, elapsed, expected) => {
    expect(estimateSyncProgress(lines, elapsed)).toBeCloseTo(expected, 6);
  });

  it('shows as whole percentages like the modal does', () => {
    expect(Math.round(estimateSyncProgress([COUNT2, start('A'), done('A'), start('B')], 30) * 100)).toBe(53);
  });
});

describe('broker of the modal title', () => {
  it.each([
    ['the last broker named', ['Syncing [alpaca] → Authenticating', 'Syncing [tastytrade/5WT] → Starting'], 'TastyTrade'],
    ['any case', ['syncing [ALPACA] → Authenticating'], 'Alpaca'],
    ['an unknown broker as written', ['Syncing [Schwab] → Authenticating'], 'Schwab'],
    ['none named', ['Syncing → No broker connected, nothing to sync'], 'broker'],
    ['no lines', [], 'broker'],
  ])('%s', (_name, lines, expected) => {
    expect(syncBrokerName(lines)).toBe(expected);
  });
});

describe('answers of the sync routes', () => {
  it('reads a status, dropping what is not text', () => {
    expect(asSyncStatus({ status: 'idle', last_sync: '2025-01-02T03:04:05Z', warnings: ['a', 3, 'b'], account_number: null })).toEqual({
      status: 'idle',
      last_sync: '2025-01-02T03:04:05Z',
      error: null,
      warnings: ['a', 'b'],
      account_number: null,
    });
    expect(asSyncStatus('nonsense')).toBeNull();
  });

  it('a malformed log answer counts as a sync that is not running', () => {
    expect(asSyncLog({ lines: 'x' })).toEqual({ running: false, lines: [], elapsed_seconds: 0, last_completed: null });
    expect(asSyncLog({ running: true, lines: ['a', ''], elapsed_seconds: 12 }).lines).toEqual(['a', '']);
  });

  it('the failure shown is the page’s own, else that of a sync the sidecar remembers as failed', () => {
    const failed = asSyncStatus({ status: 'error', error: 'database is locked' });
    expect(lastSyncFailure('Sync failed', failed)).toBe('Sync failed');
    expect(lastSyncFailure(null, failed)).toBe('database is locked');
    expect(lastSyncFailure(null, asSyncStatus({ status: 'idle', error: 'old' }))).toBeNull();
  });
});
