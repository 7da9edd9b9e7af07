import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/api';
import { usePolling } from '../../api/polling';
import { jsonResponse } from '../../test/fakeFetch';
import { installFakeSidecar } from '../../test/fakeSidecar';
import { SyncProvider, useSync, type SyncContextValue } from './SyncContext';

let seen: SyncContextValue;

function Probe() {
  seen = useSync();
  return null;
}

/** Another view of the window: it reloads when every view does. */
function OtherView() {
  usePolling(() => api.accounts(), { cacheKey: 'accounts-view' });
  return null;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount() {
  render(
    <SyncProvider>
      <Probe />
      <OtherView />
    </SyncProvider>,
  );
  await advance(0);
}

const RUN = ['Syncing [tastytrade] → Authenticating', 'Syncing [tastytrade] → 1 account(s) to sync', 'Syncing [tastytrade/5WT] → Starting'];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a sync started on this page', () => {
  it('posts once, follows the log every 3 s with the time counted between, and reloads every view at a good end', async () => {
    const desk = installFakeSidecar();
    await mount();
    expect(seen.syncing).toBe(false);

    await act(() => seen.handleSync({ account_number: '5WT', broker: 'tastytrade' }));
    expect(desk.calls('POST', '/sync').map((r) => r.body)).toEqual([{ account_number: '5WT', broker: 'tastytrade' }]);
    expect(seen.syncing).toBe(true);

    desk.state.log = { running: true, lines: RUN, elapsed_seconds: 3, last_completed: null };
    await advance(2000);
    expect(seen.syncElapsed).toBe(2);
    expect(seen.syncLog).toEqual([]);
    await advance(1000);
    expect(seen.syncLog).toEqual(RUN);
    expect(seen.syncElapsed).toBe(3);

    // A second press while it runs only opens the modal.
    await act(() => seen.handleSync());
    expect(seen.showSyncModal).toBe(true);
    expect(desk.calls('POST', '/sync')).toHaveLength(1);

    const viewLoads = desk.calls('GET', '/accounts').length;
    desk.finishSync([...RUN, 'Syncing [tastytrade/5WT] → Done', 'Syncing → Complete']);
    await advance(3000);
    expect(seen.syncing).toBe(false);
    expect(seen.syncError).toBeNull();
    expect(seen.syncStatus?.status).toBe('idle');
    expect(desk.calls('GET', '/accounts').length).toBe(viewLoads + 1);

    // Following has stopped: no more log requests.
    const logReads = desk.calls('GET', '/sync/log').length;
    await advance(9000);
    expect(desk.calls('GET', '/sync/log')).toHaveLength(logReads);
  });

  it('a sync that failed as a whole takes the status error, and no view reloads', async () => {
    const desk = installFakeSidecar();
    await mount();
    await act(() => seen.handleSync());
    const viewLoads = desk.calls('GET', '/accounts').length;
    desk.finishSync([...RUN, 'ERROR: database is locked'], { status: 'error', error: 'database is locked' });
    await advance(3000);
    expect(seen.syncing).toBe(false);
    expect(seen.syncError).toBe('database is locked');
    expect(desk.calls('GET', '/accounts')).toHaveLength(viewLoads);
  });

  it('the outcome waits for the final status: no "complete" before the warnings are in', async () => {
    const desk = installFakeSidecar();
    await mount();
    await act(() => seen.handleSync());
    const waiting: Array<() => void> = [];
    desk.override('GET', '/sync/status', () => new Promise<Response>((resolve) => waiting.push(() => resolve(jsonResponse({ ...desk.state.sync })))));
    desk.finishSync([...RUN, 'Syncing [tastytrade/5WT] → Done', 'Syncing → Complete'], { warnings: ['[tastytrade/5WT] Greeks unavailable'] });
    await advance(3000);
    // The log has ended, the status has not answered: still syncing, no outcome shown yet.
    expect(seen.syncing).toBe(true);
    desk.override('GET', '/sync/status', () => jsonResponse({ ...desk.state.sync }));
    waiting.forEach((answer) => answer());
    await advance(0);
    expect(seen.syncing).toBe(false);
    expect(seen.syncStatus?.warnings).toEqual(['[tastytrade/5WT] Greeks unavailable']);
  });

  it('a refused start shows its message', async () => {
    const desk = installFakeSidecar();
    desk.override('POST', '/sync', () => new Response(JSON.stringify({ detail: 'body must be an object' }), { status: 422 }));
    await mount();
    await act(() => seen.handleSync());
    expect(seen.syncing).toBe(false);
    expect(seen.syncError).toBe('API /sync → 422: body must be an object');
  });

  it('a failed log read ends the following; the next status poll picks the sync up again', async () => {
    const desk = installFakeSidecar();
    await mount();
    await act(() => seen.handleSync());
    desk.override('GET', '/sync/log', () => new Response('', { status: 500 }));
    await advance(3000);
    expect(seen.syncing).toBe(false);

    desk.override('GET', '/sync/log', () => new Response(JSON.stringify({ running: true, lines: RUN, elapsed_seconds: 40 })));
    // The status is polled every 2 s while the sidecar says it syncs.
    await advance(2000);
    expect(seen.syncing).toBe(true);
    expect(seen.syncLog).toEqual(RUN);
    expect(seen.syncElapsed).toBe(40);
  });
});

describe('a sync started elsewhere', () => {
  it('is noticed at the next status poll and followed to its end', async () => {
    const desk = installFakeSidecar();
    await mount();
    expect(desk.calls('GET', '/sync/log')).toHaveLength(0);

    desk.state.sync = { ...desk.state.sync, status: 'syncing', account_number: 'B' };
    desk.state.log = { running: true, lines: RUN, elapsed_seconds: 12, last_completed: null };
    await advance(60000);
    expect(seen.syncing).toBe(true);
    expect(seen.syncLog).toEqual(RUN);
    expect(seen.syncStatus?.account_number).toBe('B');

    desk.finishSync([...RUN, 'WARNING: [tastytrade/B] Greeks unavailable', 'Syncing → Complete'], {
      warnings: ['[tastytrade/B] Greeks unavailable'],
    });
    await advance(3000);
    expect(seen.syncing).toBe(false);
    expect(seen.syncStatus?.warnings).toEqual(['[tastytrade/B] Greeks unavailable']);
    expect(desk.calls('POST', '/sync')).toHaveLength(0);
  });
});

it('useSync outside its provider names the provider', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => render(<Probe />)).toThrow('useSync must be used within a SyncProvider');
});
