import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SyncContext, type SyncContextValue } from './SyncContext';
import { SyncModal } from './SyncModal';

function sync(over: Partial<SyncContextValue> = {}): SyncContextValue {
  return {
    syncStatus: { status: 'idle', last_sync: '2025-01-20T10:00:00Z', error: null, warnings: [], account_number: null },
    syncing: false,
    syncError: null,
    syncLog: [],
    syncElapsed: 0,
    showSyncModal: true,
    setShowSyncModal: vi.fn(),
    handleSync: vi.fn(async () => {}),
    refreshSyncStatus: vi.fn(async () => {}),
    ...over,
  };
}

function show(value: SyncContextValue) {
  render(
    <SyncContext.Provider value={value}>
      <SyncModal />
    </SyncContext.Provider>,
  );
}

const RUNNING = ['Syncing [tastytrade] → 2 account(s) to sync', 'Syncing [tastytrade/A] → Starting', 'Syncing [tastytrade/A] → Done', 'Syncing [tastytrade/B] → Starting'];
const warned = (warnings: string[]) => ({ status: 'idle', last_sync: null, error: null, warnings, account_number: null });

describe('sync modal', () => {
  it.each([
    ['while syncing', sync({ syncing: true, syncLog: RUNNING, syncElapsed: 30 }), 'Syncing with TastyTrade', '53%', '~27s remaining'],
    ['after a failure', sync({ syncError: 'database is locked', syncElapsed: 4 }), 'Sync Failed', '100%', null],
    ['after warnings', sync({ syncStatus: warned(['[tastytrade/A] a', '[tastytrade/A] b']) }), 'Sync Complete — with warnings', '100%', null],
    ['after a clean sync', sync(), 'Sync Complete', '100%', null],
    // Nothing counted yet: no time left is guessed.
    ['just started', sync({ syncing: true, syncElapsed: 0 }), 'Syncing with broker', '0%', null],
  ])('%s', (_name, value, title, percent, eta) => {
    show(value);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText(percent)).toBeTruthy();
    if (eta) expect(screen.getByText(eta)).toBeTruthy();
    else expect(screen.queryByText(/remaining$/)).toBeNull();
  });

  it.each([
    ['while syncing', sync({ syncing: true, syncLog: RUNNING, syncElapsed: 30 }), '53%', 'width 0.6s ease'],
    // The log's last line says the sync is complete: a full bar at once, and no "done remaining".
    ['at the log\'s "→ Complete"', sync({ syncing: true, syncLog: [...RUNNING, 'Syncing → Complete'], syncElapsed: 40 }), '100%', 'none'],
    ['after the end', sync(), '100%', 'none'],
  ])('the bar is as full as its percentage %s', (_name, value, percent, transition) => {
    show(value);
    const bar = screen.getByRole('progressbar');
    const fill = bar.firstElementChild as HTMLElement;
    expect([bar.getAttribute('aria-valuenow'), fill.style.width, fill.style.transition]).toEqual([percent.slice(0, -1), percent, transition]);
    expect(screen.queryByText(/remaining$/) === null).toBe(percent === '100%');
  });

  it('lists the warnings of a finished sync under their count', () => {
    show(sync({ syncStatus: warned(['[tastytrade/A] Greeks unavailable', '[tastytrade/A] Quotes stale']) }));
    expect(screen.getByText('⚠ 2 partial failures — sync finished but some data may be stale')).toBeTruthy();
    expect(screen.getByText('[tastytrade/A] Greeks unavailable')).toBeTruthy();
    expect(screen.getByText('[tastytrade/A] Quotes stale')).toBeTruthy();
  });

  it('says "failure" for a single warning', () => {
    show(sync({ syncStatus: warned(['x']) }));
    expect(screen.getByText('⚠ 1 partial failure — sync finished but some data may be stale')).toBeTruthy();
  });

  it('shows the last 20 lines of the log, blank lines kept, or waits for output', () => {
    const lines = Array.from({ length: 25 }, (_, i) => (i === 22 ? '' : `line ${i}`));
    show(sync({ syncing: true, syncLog: lines }));
    const log = screen.getByTestId('sync-log');
    expect(log.children).toHaveLength(20);
    expect(log.textContent).not.toContain('line 4');
    expect(log.textContent).toContain('line 5');
    expect(log.children[17]?.textContent).toBe('\u00a0');
  });

  it('waits for output before the first line', () => {
    show(sync({ syncing: true }));
    expect(screen.getByText('Waiting for output…')).toBeTruthy();
  });

  it('closes on the overlay, ×, and Hide, but not on a click inside the card', () => {
    const value = sync();
    show(value);
    fireEvent.click(screen.getByRole('dialog'));
    expect(value.setShowSyncModal).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('sync-modal-overlay'));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(value.setShowSyncModal).toHaveBeenCalledTimes(3);
    expect(vi.mocked(value.setShowSyncModal).mock.calls.every(([v]) => v === false)).toBe(true);
  });

  it('is not there while hidden', () => {
    show(sync({ showSyncModal: false }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
