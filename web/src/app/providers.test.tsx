import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getDefaultPollInterval, setDefaultPollInterval } from '../api/polling';
import { DEFAULT_FORMATTER_SETTINGS, formatDate, setFormatterSettings } from '../lib/format';
import { formatMoney } from '../lib/numberFormat';
import { installFakeFetch, jsonResponse } from '../test/fakeFetch';
import { installFakeHost } from '../test/fakeHost';
import { AppProviders } from './AppProviders';
import { useAccounts, type AccountContextValue } from './selections/AccountContext';
import { useBook, type BookContextValue } from './selections/BookContext';
import { useDateRange, type DateRangeContextValue } from './selections/DateRangeContext';
import { useFundamentals, type FundamentalsContextValue } from './selections/FundamentalsContext';
import { useUnderlying, type UnderlyingContextValue } from './selections/UnderlyingContext';
import { useSettings, type SettingsContextValue } from './settings/SettingsContext';

// --- fixtures -------------------------------------------------------------------------------

interface Seen {
  accounts: AccountContextValue;
  book: BookContextValue;
  range: DateRangeContextValue;
  underlying: UnderlyingContextValue;
  settings: SettingsContextValue;
  fundamentals: FundamentalsContextValue;
}

let seen: Seen;

function Probe() {
  seen = {
    accounts: useAccounts(),
    book: useBook(),
    range: useDateRange(),
    underlying: useUnderlying(),
    settings: useSettings(),
    fundamentals: useFundamentals(),
  };
  return null;
}

const ACCOUNTS = [
  { account_number: '5WT001', label: 'Margin', is_ira: 0, is_lta: 0, tracked: 1, is_user_created: 0, broker: 'tastytrade', trade_count: 3 },
  { account_number: 'USR-001', label: '', is_ira: 0, is_lta: 0, tracked: 1, is_user_created: 1, broker: 'manual', trade_count: 0 },
];

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function mount() {
  render(
    <AppProviders>
      <Probe />
    </AppProviders>,
  );
  await flush();
}

const syncEvents = (emitted: Array<{ event: string; payload: unknown }>) =>
  emitted.filter((e) => e.event === 'sidebar-sync').map((e) => e.payload);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});

afterEach(() => {
  vi.useRealTimers();
  setFormatterSettings(DEFAULT_FORMATTER_SETTINGS);
  setDefaultPollInterval(60000);
});

// --- accounts -------------------------------------------------------------------------------

describe('accounts', () => {
  it('shows the failure, retries every 5 s until a list arrives, then selects and broadcasts the first', async () => {
    const { emitted } = installFakeHost('main');
    let fail = 2;
    const { requests: all } = installFakeFetch((req) => {
      if (!req.url.endsWith('/accounts')) return jsonResponse({});
      return fail-- > 0 ? jsonResponse({ detail: 'starting' }, 503) : jsonResponse(ACCOUNTS);
    });
    // Other providers poll too (the sync status): only the account list counts here.
    const requests = { get length() { return all.filter((r) => r.url.endsWith('/accounts')).length; } };
    await mount();
    expect(seen.accounts.loadError).toBe('API /accounts → 503: starting');
    expect(seen.accounts.loaded).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10000);
    });
    expect(requests).toHaveLength(3);
    expect(seen.accounts.loadError).toBeNull();
    expect(seen.accounts.current).toBe('5WT001');
    expect(seen.accounts.currentLabel).toBe('Margin');
    expect(syncEvents(emitted)).toContainEqual({ key: 'account', value: '5WT001', from: 'main' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20000);
    });
    expect(requests).toHaveLength(3);
  });

  it('says "Failed to load accounts" for a failure without a message', async () => {
    installFakeFetch(() => Promise.reject(new Error('')));
    await mount();
    expect(seen.accounts.loadError).toBe('Failed to load accounts');
  });

  it('labels an account without a label by its number', async () => {
    installFakeFetch(() => jsonResponse(ACCOUNTS));
    await mount();
    act(() => seen.accounts.setCurrent('USR-001'));
    expect(seen.accounts.currentLabel).toBe('USR-001');
  });

  it('in a popout, takes the account from other windows instead of choosing one', async () => {
    const { emitted, deliver } = installFakeHost('popout-positions');
    installFakeFetch(() => jsonResponse(ACCOUNTS));
    await mount();
    expect(seen.accounts.current).toBeNull();
    act(() => deliver('sidebar-sync', { key: 'account', value: 'USR-001', from: 'main' }));
    expect(seen.accounts.current).toBe('USR-001');
    // Applied without being sent on; and a popout does not answer sync requests.
    act(() => deliver('sidebar-sync-request', { from: 'popout-radar' }));
    expect(syncEvents(emitted)).toEqual([]);
  });

  it('ignores its own broadcasts and answers a sync request with its current values', async () => {
    const { emitted, deliver } = installFakeHost('main');
    installFakeFetch(() => jsonResponse(ACCOUNTS));
    await mount();
    act(() => deliver('sidebar-sync', { key: 'account', value: 'USR-001', from: 'main' }));
    expect(seen.accounts.current).toBe('5WT001');
    emitted.length = 0;
    act(() => deliver('sidebar-sync-request', { from: 'popout-trades' }));
    expect(syncEvents(emitted)).toEqual(
      expect.arrayContaining([
        { key: 'account', value: '5WT001', from: 'main' },
        { key: 'underlying', value: null, from: 'main' },
        { key: 'book', value: null, from: 'main' },
        { key: 'dateRange', value: { preset: 'today' }, from: 'main' },
      ]),
    );
  });
});

// --- book, underlying, date range -----------------------------------------------------------

describe('book', () => {
  it('is kept per account: switching away and back restores it', async () => {
    const { emitted } = installFakeHost('main');
    installFakeFetch(() => jsonResponse(ACCOUNTS));
    await mount();
    act(() => seen.book.setBookId(7));
    expect(localStorage.getItem('book_id:5WT001')).toBe('7');
    expect(syncEvents(emitted)).toContainEqual({ key: 'book', value: 7, from: 'main' });
    act(() => seen.accounts.setCurrent('USR-001'));
    expect(seen.book.bookId).toBeNull();
    act(() => seen.accounts.setCurrent('5WT001'));
    expect(seen.book.bookId).toBe(7);
    act(() => seen.book.setBookId(null));
    expect(localStorage.getItem('book_id:5WT001')).toBeNull();
  });

  it('is stored under "default" while no account is selected, and taken from other windows', async () => {
    const { deliver } = installFakeHost('popout-trades');
    installFakeFetch(() => jsonResponse([]));
    await mount();
    act(() => deliver('sidebar-sync', { key: 'book', value: 4, from: 'main' }));
    expect(seen.book.bookId).toBe(4);
    expect(localStorage.getItem('book_id:default')).toBe('4');
  });
});

describe('underlying and date range', () => {
  it('broadcasts the result of a functional underlying update', async () => {
    const { emitted } = installFakeHost('main');
    installFakeFetch(() => jsonResponse([]));
    await mount();
    act(() => seen.underlying.setUnderlying('AAPL'));
    act(() => seen.underlying.setUnderlying((old) => (old === 'AAPL' ? null : 'AAPL')));
    expect(seen.underlying.underlying).toBeNull();
    expect(syncEvents(emitted).slice(-2)).toEqual([
      { key: 'underlying', value: 'AAPL', from: 'main' },
      { key: 'underlying', value: null, from: 'main' },
    ]);
  });

  it('sends a custom range with its dates and applies presets from other windows', async () => {
    const { emitted, deliver } = installFakeHost('main');
    installFakeFetch(() => jsonResponse([]));
    await mount();
    expect(seen.range.range.label).toBe('Today');
    act(() => seen.range.setCustomRange('2024-01-05', '2024-02-01'));
    expect(seen.range.range).toMatchObject({ preset: 'custom', from: '2024-01-05', to: '2024-02-01', isWindow: true });
    expect(syncEvents(emitted)).toContainEqual({
      key: 'dateRange',
      value: { preset: 'custom', customFrom: '2024-01-05', customTo: '2024-02-01' },
      from: 'main',
    });
    act(() => deliver('sidebar-sync', { key: 'dateRange', value: { preset: 'ytd' }, from: 'popout-calendar' }));
    expect(seen.range.range.label).toBe('YTD');
    act(() => deliver('sidebar-sync', { key: 'dateRange', value: { preset: 'bogus' }, from: 'popout-calendar' }));
    expect(seen.range.range.label).toBe('YTD');
  });
});

// --- settings -------------------------------------------------------------------------------

describe('settings', () => {
  it('hands stored settings to the document, the formatters and the polling period at start', async () => {
    localStorage.setItem('orvell_settings', JSON.stringify({ theme: 'amber', rowDensity: 'compact', priceDecimals: 2, pollInterval: 120, dateFormat: 'YYYY-MM-DD' }));
    installFakeFetch(() => jsonResponse([]));
    await mount();
    const root = document.documentElement;
    expect([root.dataset.theme, root.dataset.density]).toEqual(['amber', 'compact']);
    expect(formatMoney(1.5)).toBe('$1.50');
    expect(formatDate('2024-01-05')).toBe('2024-01-05');
    expect(getDefaultPollInterval()).toBe(120000);
  });

  it('writes every change whole at once, and reset returns to the defaults', async () => {
    installFakeFetch(() => jsonResponse([]));
    await mount();
    act(() => seen.settings.set('theme', 'light'));
    act(() => seen.settings.set('pollInterval', 30));
    expect(JSON.parse(localStorage.getItem('orvell_settings') ?? '{}')).toMatchObject({ theme: 'light', pollInterval: 30, rollDte: 7 });
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(getDefaultPollInterval()).toBe(30000);
    localStorage.setItem('color_overrides', '{"light":{"--accent":"#000000"}}');
    act(() => seen.settings.reset());
    expect(localStorage.getItem('orvell_settings')).toBeNull();
    expect(localStorage.getItem('color_overrides')).not.toBeNull();
    expect(seen.settings.settings.theme).toBe('dark');
    expect(getDefaultPollInterval()).toBe(60000);
  });
});

// --- fundamentals brief ---------------------------------------------------------------------

describe('fundamentals brief', () => {
  /** A streamed answer whose chunks the test pushes. */
  function streamed() {
    let push: (text: string) => void = () => {};
    let end: () => void = () => {};
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        push = (text) => controller.enqueue(new TextEncoder().encode(text));
        end = () => controller.close();
      },
    });
    return { response: new Response(body), push: (t: string) => push(t), end: () => end() };
  }

  it('streams the brief in, and a new one aborts the first for good', async () => {
    const first = streamed();
    const second = streamed();
    const { requests } = installFakeFetch((req) => {
      if (!req.url.endsWith('/fundamentals')) return jsonResponse(req.url.endsWith('/accounts') ? [] : {});
      return req.url.includes('/AAPL/') ? first.response : second.response;
    });
    window.__ORVELL_API_KEY__ = 'k';
    await mount();
    act(() => seen.fundamentals.run('AAPL'));
    await flush();
    first.push('data: {"text": "Apple "}\n\n');
    await flush();
    expect(seen.fundamentals).toMatchObject({ symbol: 'AAPL', text: 'Apple ', loading: true, error: null });

    act(() => seen.fundamentals.run('BRK/B'));
    await flush();
    const brief = requests.find((r) => r.url.includes('BRK'));
    expect(brief?.url).toBe('/api/intel/BRK%2FB/fundamentals');
    expect(brief?.headers['x-api-key']).toBe('k');
    first.push('data: {"text": "late"}\n\n');
    second.push('data: {"text": "Berkshire"}\n\ndata: {"done": true}\n\n');
    await flush();
    expect(seen.fundamentals).toMatchObject({ symbol: 'BRK/B', text: 'Berkshire', loading: false, error: null });
  });

  it.each([
    { name: 'a failed status', answer: () => jsonResponse({}, 502), error: 'Error: 502' },
    { name: 'an error event', answer: () => new Response('data: {"text": "a"}\n\ndata: {"error": "No key"}\n\n'), error: 'No key' },
  ])('shows $name as its error', async ({ answer, error }) => {
    installFakeFetch((req) => (req.url.endsWith('/accounts') ? jsonResponse([]) : answer()));
    await mount();
    act(() => seen.fundamentals.run('AAPL'));
    await flush();
    await flush();
    expect(seen.fundamentals.error).toBe(error);
    expect(seen.fundamentals.loading).toBe(false);
    act(() => seen.fundamentals.clear());
    expect(seen.fundamentals).toMatchObject({ symbol: null, text: '', error: null, loading: false });
  });
});
