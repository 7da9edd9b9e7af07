// A small in-memory sidecar for component tests: the account, book, underlying and sync routes
// answer from plain state the test sets up and inspects. Any other path answers 404 like the
// real one; `override` replaces one route's answer.
import type { Account } from '../api/api';
import { installFakeFetch, jsonResponse, type RecordedRequest } from './fakeFetch';

export interface FakeBook {
  id: number;
  account: string;
  name: string;
  color: string | null;
  trade_count: number;
}

export interface FakeSyncState {
  status: string;
  last_sync: string | null;
  error: string | null;
  warnings: string[];
  account_number: string | null;
}

export interface FakeSidecarState {
  accounts: Account[];
  books: FakeBook[];
  underlyings: Record<string, string[]>;
  sync: FakeSyncState;
  log: { running: boolean; lines: string[]; elapsed_seconds: number; last_completed: string | null };
  previews: Record<string, { trades: number; positions: number; wheel_cycles: number; books: number }>;
}

export function account(number: string, label: string, extra: Partial<Account> = {}): Account {
  return {
    account_number: number,
    label,
    is_ira: 0,
    is_lta: 0,
    tracked: 1,
    is_user_created: 0,
    broker: 'tastytrade',
    trade_count: 0,
    ...extra,
  };
}

type Route = (req: RecordedRequest, path: string, query: URLSearchParams) => Response | Promise<Response>;

export function installFakeSidecar(initial: Partial<FakeSidecarState> = {}) {
  const state: FakeSidecarState = {
    accounts: [],
    books: [],
    underlyings: {},
    sync: { status: 'idle', last_sync: null, error: null, warnings: [], account_number: null },
    log: { running: false, lines: [], elapsed_seconds: 0, last_completed: null },
    previews: {},
    ...initial,
  };
  const overrides = new Map<string, Route>();
  let nextBookId = Math.max(0, ...state.books.map((b) => b.id)) + 1;

  const routes: Array<[string, RegExp, Route]> = [
    ['GET', /^\/accounts$/, () => jsonResponse(state.accounts)],
    [
      'PATCH',
      /^\/accounts\/([^/]+)\/label$/,
      (req, path) => {
        const number = decodeURIComponent(path.split('/')[2] ?? '');
        const label = String((req.body as { label?: unknown }).label ?? '').trim();
        state.accounts = state.accounts.map((a) => (a.account_number === number ? { ...a, label } : a));
        return jsonResponse({ ok: true });
      },
    ],
    [
      'GET',
      /^\/accounts\/([^/]+)\/cascade-preview$/,
      (_req, path) => {
        const number = decodeURIComponent(path.split('/')[2] ?? '');
        return jsonResponse(state.previews[number] ?? { trades: 0, positions: 0, wheel_cycles: 0, books: 0 });
      },
    ],
    [
      'DELETE',
      /^\/accounts\/([^/]+)$/,
      (_req, path) => {
        const number = decodeURIComponent(path.split('/')[2] ?? '');
        const found = state.accounts.find((a) => a.account_number === number);
        if (!found) return jsonResponse({ detail: 'account not found' }, 404);
        if (!found.is_user_created) return jsonResponse({ detail: 'cannot delete API-synced account' }, 403);
        state.accounts = state.accounts.filter((a) => a !== found);
        return jsonResponse({ ok: true, account_number: number });
      },
    ],
    [
      'GET',
      /^\/books$/,
      (_req, _path, query) => {
        const acct = query.get('account');
        return jsonResponse(state.books.filter((b) => acct === null || b.account === acct));
      },
    ],
    [
      'POST',
      /^\/books$/,
      (req) => {
        const body = req.body as { account: string; name: string; color?: string };
        const book: FakeBook = { id: nextBookId++, account: body.account, name: body.name, color: body.color ?? null, trade_count: 0 };
        state.books.push(book);
        return jsonResponse(book);
      },
    ],
    [
      'PATCH',
      /^\/books\/(\d+)$/,
      (req, path) => {
        const id = Number(path.split('/')[2]);
        const book = state.books.find((b) => b.id === id);
        if (!book) return jsonResponse({ detail: 'Book not found' }, 404);
        Object.assign(book, req.body);
        return jsonResponse(book);
      },
    ],
    [
      'DELETE',
      /^\/books\/(\d+)$/,
      (_req, path) => {
        const id = Number(path.split('/')[2]);
        state.books = state.books.filter((b) => b.id !== id);
        return jsonResponse({ deleted: id });
      },
    ],
    ['GET', /^\/underlyings$/, (_req, _path, query) => jsonResponse(state.underlyings[query.get('account') ?? ''] ?? [])],
    ['GET', /^\/sync\/status$/, () => jsonResponse({ ...state.sync })],
    ['GET', /^\/sync\/log$/, () => jsonResponse({ ...state.log, lines: [...state.log.lines] })],
    [
      'POST',
      /^\/sync$/,
      () => {
        if (state.sync.status === 'syncing') return jsonResponse({ status: 'already_syncing' });
        state.sync = { ...state.sync, status: 'syncing', error: null, warnings: [] };
        state.log = { running: true, lines: [], elapsed_seconds: 0, last_completed: state.log.last_completed };
        return jsonResponse({ status: 'syncing' });
      },
    ],
  ];

  const fake = installFakeFetch((req) => {
    const url = new URL(req.url, 'http://page.test');
    const path = url.pathname.replace(/^\/api/, '');
    const own = overrides.get(`${req.method} ${path}`);
    if (own) return own(req, path, url.searchParams);
    for (const [method, pattern, route] of routes) {
      if (method === req.method && pattern.test(path)) return route(req, path, url.searchParams);
    }
    return jsonResponse({ detail: 'Not Found' }, 404);
  });

  return {
    state,
    requests: fake.requests,
    /** Requests of one method and path (without /api and query). */
    calls: (method: string, path: string) =>
      fake.requests.filter((r) => r.method === method && new URL(r.url, 'http://page.test').pathname.replace(/^\/api/, '') === path),
    override: (method: string, path: string, route: Route) => overrides.set(`${method} ${path}`, route),
    /** Ends the running sync the way the sidecar does: idle (or error), with these log lines. */
    finishSync(lines: string[], outcome: Partial<FakeSyncState> = {}) {
      state.log = { ...state.log, running: false, lines };
      state.sync = { ...state.sync, status: 'idle', last_sync: new Date().toISOString().slice(0, 19) + 'Z', account_number: null, ...outcome };
    },
  };
}
