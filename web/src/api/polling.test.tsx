import { act, render, screen } from '@testing-library/react';
import { useCallback } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refreshAllPolling, setDefaultPollInterval, usePolling, type PollingOptions, type PollingResult } from './polling';

// --- fixtures -------------------------------------------------------------------------------

let lastResult: Record<string, PollingResult<unknown>> = {};

function View({ id, fetcher, options }: { id: string; fetcher: () => Promise<unknown>; options?: PollingOptions }) {
  const result = usePolling(fetcher, options);
  lastResult[id] = result;
  const { data, loading, error } = result;
  return <div data-testid={id}>{`${loading ? 'loading' : 'ready'}|${JSON.stringify(data)}|${error ?? ''}`}</div>;
}

const shown = (id: string) => screen.getByTestId(id).textContent;

/** A fetcher answering from a script of results: a value, or an Error to fail with. */
function scripted(...script: unknown[]) {
  let i = 0;
  return vi.fn(async () => {
    const step = script[Math.min(i, script.length - 1)];
    i += 1;
    if (step instanceof Error) throw step;
    return step;
  });
}

/** A fetcher whose answers the test releases one by one. */
function controlled() {
  const pending: Array<(value: unknown) => void> = [];
  const fn = vi.fn(() => new Promise<unknown>((resolve) => pending.push(resolve)));
  return { fn, answer: (value: unknown) => pending.shift()?.(value), pendingCount: () => pending.length };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

let visibility: DocumentVisibilityState = 'visible';

async function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  await act(async () => {
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  lastResult = {};
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  setDefaultPollInterval(60000);
});

afterEach(() => {
  vi.useRealTimers();
  setDefaultPollInterval(60000);
});

// --- shared entries -------------------------------------------------------------------------

describe('shared polling (with a cache key)', () => {
  it('serves two views of one key with one request', async () => {
    const fetcher = scripted({ n: 1 });
    render(
      <>
        <View id="a" fetcher={fetcher} options={{ cacheKey: 'books' }} />
        <View id="b" fetcher={fetcher} options={{ cacheKey: 'books' }} />
      </>,
    );
    await flush();
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(shown('a')).toBe('ready|{"n":1}|');
    expect(shown('b')).toBe('ready|{"n":1}|');
    await advance(60000);
    expect(fetcher).toHaveBeenCalledTimes(2);
  });

  it('starts a later view from the cached state', async () => {
    const fetcher = scripted({ n: 1 });
    const { rerender } = render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k' }} />);
    await flush();
    rerender(
      <>
        <View id="a" fetcher={fetcher} options={{ cacheKey: 'k' }} />
        <View id="b" fetcher={fetcher} options={{ cacheKey: 'k' }} />
      </>,
    );
    // Before any effect or answer: the second view already shows the data.
    expect(shown('b')).toBe('ready|{"n":1}|');
  });

  it('retries silently 12 times, 800 ms apart, before it shows the error', async () => {
    const fetcher = scripted(new Error('connect ECONNREFUSED'));
    render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k' }} />);
    await flush();
    await advance(800 * 11);
    expect(fetcher).toHaveBeenCalledTimes(12);
    expect(shown('a')).toBe('loading|null|');
    await advance(800);
    expect(fetcher).toHaveBeenCalledTimes(13);
    expect(shown('a')).toBe('ready|null|connect ECONNREFUSED');
  });

  it('shows the data of a retry that succeeds, with no error', async () => {
    const fetcher = scripted(new Error('down'), new Error('down'), [1, 2]);
    render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k' }} />);
    await advance(1600);
    expect(shown('a')).toBe('ready|[1,2]|');
  });

  it('keeps the old data beside a later error, goes on polling and clears the error on success', async () => {
    const fetcher = scripted('v1', new Error('API /summary → 500'), 'v2');
    render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k', intervalMs: 1000 }} />);
    await flush();
    await advance(1000);
    // No silent retry once data has come: the error shows at once.
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(shown('a')).toBe('ready|"v1"|API /summary → 500');
    await advance(1000);
    expect(shown('a')).toBe('ready|"v2"|');
  });

  it('says "Fetch failed" for a failure without a message', async () => {
    const fetcher = vi.fn(() => Promise.reject(new Error('')));
    render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k' }} />);
    await advance(800 * 12);
    expect(shown('a')).toBe('ready|null|Fetch failed');
  });

  it('evicts only the oldest unsubscribed entries beyond 50', async () => {
    const keys = Array.from({ length: 52 }, (_, i) => `key-${i}`);
    const fetchers = new Map([...keys, 'fresh'].map((k) => [k, scripted(k)]));
    const views = (list: string[]) =>
      list.map((k) => <View key={k} id={k} fetcher={fetchers.get(k)!} options={{ cacheKey: k }} />);
    const { rerender } = render(<>{views(keys)}</>);
    await flush();
    // Over the cap, but every entry is subscribed: all stay and go on polling.
    await advance(60000);
    expect(keys.filter((k) => fetchers.get(k)!.mock.calls.length !== 2)).toEqual([]);
    // 52 subscribed entries: none may go. Then the views leave one by one, oldest first.
    for (let i = 1; i <= keys.length; i++) {
      vi.advanceTimersByTime(1);
      rerender(<>{views(keys.slice(i))}</>);
    }
    await flush();
    // key-0 and key-1 went when the map was over 50; now 50 orphans are left. A new key
    // pushes out the oldest of them, key-2.
    render(<>{views(['fresh'])}</>);
    const kept = render(<>{views(['key-3', 'key-51'])}</>);
    expect(shown('key-3')).toBe('ready|"key-3"|');
    expect(shown('key-51')).toBe('ready|"key-51"|');
    kept.unmount();
    render(<>{views(['key-0', 'key-1', 'key-2'])}</>);
    expect(shown('key-0')).toBe('loading|null|');
    expect(shown('key-1')).toBe('loading|null|');
    expect(shown('key-2')).toBe('loading|null|');
  });

  it('pauses while the window is hidden and fetches at once when it shows again', async () => {
    const fetcher = scripted('x');
    render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k', intervalMs: 1000 }} />);
    await flush();
    expect(fetcher).toHaveBeenCalledTimes(1);
    await setVisibility('hidden');
    await advance(5000);
    expect(fetcher).toHaveBeenCalledTimes(1);
    await setVisibility('visible');
    expect(fetcher).toHaveBeenCalledTimes(2);
    await advance(1000);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });

  it('restarts the timer and fetches at once when the period changes', async () => {
    const fetcher = scripted('x');
    const { rerender } = render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k', intervalMs: 60000 }} />);
    await flush();
    await advance(20000);
    rerender(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k', intervalMs: 30000 }} />);
    await flush();
    expect(fetcher).toHaveBeenCalledTimes(2);
    await advance(30000);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });

  it('takes a changed default period at the next render', async () => {
    const fetcher = scripted('x');
    const { rerender } = render(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k' }} />);
    await flush();
    setDefaultPollInterval(30000);
    rerender(<View id="a" fetcher={fetcher} options={{ cacheKey: 'k' }} />);
    await flush();
    const before = fetcher.mock.calls.length;
    await advance(30000);
    expect(fetcher.mock.calls.length).toBe(before + 1);
  });

  it("polls with the latest render's fetcher", async () => {
    const first = scripted('old');
    const second = scripted('new');
    const { rerender } = render(<View id="a" fetcher={first} options={{ cacheKey: 'k', intervalMs: 1000 }} />);
    await flush();
    rerender(<View id="a" fetcher={second} options={{ cacheKey: 'k', intervalMs: 1000 }} />);
    await advance(1000);
    expect(second).toHaveBeenCalledTimes(1);
    expect(shown('a')).toBe('ready|"new"|');
  });

  it('fetches once more after a refresh that finds a fetch running, so a change just made shows', async () => {
    const { fn, answer } = controlled();
    render(<View id="a" fetcher={fn} options={{ cacheKey: 'k' }} />);
    await flush();
    expect(fn).toHaveBeenCalledTimes(1);
    let refreshed = false;
    void lastResult.a!.refresh().then(() => (refreshed = true));
    await flush();
    answer('before the change');
    await flush();
    expect(fn).toHaveBeenCalledTimes(2);
    expect(refreshed).toBe(false);
    answer('after the change');
    await flush();
    expect(refreshed).toBe(true);
    expect(shown('a')).toBe('ready|"after the change"|');
  });

  it('refreshAllPolling fetches the entries that views still show', async () => {
    const shownFetcher = scripted('s');
    const leftFetcher = scripted('l');
    const { rerender } = render(
      <>
        <View id="a" fetcher={shownFetcher} options={{ cacheKey: 'shown' }} />
        <View id="b" fetcher={leftFetcher} options={{ cacheKey: 'left' }} />
      </>,
    );
    await flush();
    rerender(
      <>
        <View id="a" fetcher={shownFetcher} options={{ cacheKey: 'shown' }} />
      </>,
    );
    await act(() => refreshAllPolling());
    expect(shownFetcher).toHaveBeenCalledTimes(2);
    expect(leftFetcher).toHaveBeenCalledTimes(1);
  });
});

// --- own state ------------------------------------------------------------------------------

describe('own-state polling (no cache key)', () => {
  it('starts afresh when the fetcher changes, and only then', async () => {
    let calls = 0;
    function Kept({ account, tick }: { account: string; tick: number }) {
      const fetcher = useCallback(async () => {
        calls += 1;
        return account;
      }, [account]);
      const { data, loading } = usePolling(fetcher, 1000);
      return <div data-testid="v">{`${String(tick)}|${loading ? 'loading' : 'ready'}|${String(data)}`}</div>;
    }
    const { rerender } = render(<Kept account="A1" tick={1} />);
    await flush();
    // Other renders with the same kept fetcher neither fetch nor restart the timer.
    rerender(<Kept account="A1" tick={2} />);
    await flush();
    expect(calls).toBe(1);
    expect(screen.getByTestId('v').textContent).toBe('2|ready|A1');

    rerender(<Kept account="B2" tick={3} />);
    expect(screen.getByTestId('v').textContent).toBe('3|loading|null');
    await flush();
    expect(calls).toBe(2);
    expect(screen.getByTestId('v').textContent).toBe('3|ready|B2');
    await advance(1000);
    expect(calls).toBe(3);
  });

  it('retries its first fetch every 800 ms for 10 s, then shows the error', async () => {
    const fetcher = scripted(new Error('down'));
    render(<View id="a" fetcher={fetcher} options={60000} />);
    await advance(9600);
    expect(fetcher).toHaveBeenCalledTimes(13);
    expect(shown('a')).toBe('loading|null|');
    // The failure at 9.6 s is still inside the 10 s: one more try, whose failure is final.
    await advance(800);
    expect(fetcher).toHaveBeenCalledTimes(14);
    await advance(2400);
    expect(fetcher).toHaveBeenCalledTimes(14);
    expect(shown('a')).toBe('ready|null|down');
  });

  it('does not retry a later fetch, and keeps the old data beside its error', async () => {
    const fetcher = scripted('v1', new Error('gone'), 'v2');
    render(<View id="a" fetcher={fetcher} options={1000} />);
    await flush();
    await advance(1000);
    expect(shown('a')).toBe('ready|"v1"|gone');
    await advance(800);
    expect(fetcher).toHaveBeenCalledTimes(2);
    await advance(200);
    expect(shown('a')).toBe('ready|"v2"|');
  });

  it('drops the answer of an older fetch that arrives after a newer one', async () => {
    const { fn, answer } = controlled();
    render(<View id="a" fetcher={fn} options={60000} />);
    await flush();
    void lastResult.a!.refresh();
    await flush();
    expect(fn).toHaveBeenCalledTimes(2);
    answer('old'); // the first request, overtaken by the refresh
    await flush();
    expect(shown('a')).toBe('loading|null|');
    answer('new');
    await flush();
    expect(shown('a')).toBe('ready|"new"|');
  });

  it('pauses while hidden and fetches at once when shown again', async () => {
    const fetcher = scripted('x');
    render(<View id="a" fetcher={fetcher} options={1000} />);
    await flush();
    await setVisibility('hidden');
    await advance(3000);
    expect(fetcher).toHaveBeenCalledTimes(1);
    await setVisibility('visible');
    expect(fetcher).toHaveBeenCalledTimes(2);
    await advance(1000);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });

  it('takes a changed default period at the next render', async () => {
    const fetcher = scripted('x');
    const { rerender } = render(<View id="a" fetcher={fetcher} />);
    await flush();
    setDefaultPollInterval(30000);
    rerender(<View id="a" fetcher={fetcher} />);
    await flush();
    const before = fetcher.mock.calls.length;
    await advance(30000);
    expect(fetcher.mock.calls.length).toBe(before + 1);
    await advance(30000);
    expect(fetcher.mock.calls.length).toBe(before + 2);
  });

  it('stops polling on unmount', async () => {
    const fetcher = scripted('x');
    const { unmount } = render(<View id="a" fetcher={fetcher} options={1000} />);
    await flush();
    unmount();
    await advance(5000);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });
});
