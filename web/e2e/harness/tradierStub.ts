// A Tradier market-data service on 127.0.0.1 for the screens' runners: bulk quotes, option
// expirations, option chains with Greeks and daily history under /v1, shaped as Tradier shapes
// them (a lone object where one item is found, `null` containers where none), behind its
// bearer token (401 otherwise). It can hold its answers back, as a slow provider does, so a run
// stays at one step while a test looks at it.
//
// Unlike the per-test stubs of ./stubs it lives as long as the file that starts it: a run of
// the sidecar outlasts a test. Hand `env` to startSidecar and save `token` as TRADIER_TOKEN
// through the credentials route; `env` also points the index pages of the candidate universe
// here (answered 404), so a universe that is not cached can never send a run off this machine.

import http from 'node:http';
import type { AddressInfo } from 'node:net';

export interface TradierContract {
  strike: number;
  bid: number;
  ask: number;
  delta: number;
  iv: number;
  open_interest: number;
  option_type?: 'call' | 'put';
}

export interface TradierSymbol {
  last: number;
  /** Expirations as days from today, each with its contracts. */
  chains?: Record<number, TradierContract[]>;
}

export interface TradierRequest {
  path: string;
  query: URLSearchParams;
}

export interface TradierStub {
  readonly origin: string;
  readonly token: string;
  /** The environment that points a sidecar and its children here; the token is stored as Settings stores it. */
  readonly env: Record<string, string>;
  /** Every request that passed the token check, in arrival order. */
  readonly requests: TradierRequest[];
  /** From now on, requests that `when` picks are answered only after `ms`. */
  answerSlowly(ms: number, when?: (req: TradierRequest) => boolean): void;
  close(): Promise<void>;
}

const DAY_MS = 86400000;

/** Today's local date plus `days`, as YYYY-MM-DD (the runners count days from the local date). */
export function localDay(days = 0): string {
  const d = new Date(Date.now() + days * DAY_MS);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Tradier's lone-object-or-list form. */
function oneOrMany<T>(items: T[]): T | T[] | null {
  if (items.length === 0) return null;
  return items.length === 1 ? items[0]! : items;
}

function quote(symbol: string, s: TradierSymbol) {
  return { symbol, description: symbol, type: 'stock', last: s.last, close: s.last, bid: s.last - 0.01, ask: s.last + 0.01, change_percentage: 0.4, volume: 1200000, average_volume: 1500000 };
}

function option(symbol: string, expiration: string, c: TradierContract) {
  const type = c.option_type ?? 'call';
  return {
    symbol: `${symbol}${expiration.slice(2).replaceAll('-', '')}${type === 'call' ? 'C' : 'P'}${String(Math.round(c.strike * 1000)).padStart(8, '0')}`,
    underlying: symbol,
    option_type: type,
    expiration_date: expiration,
    strike: c.strike,
    bid: c.bid,
    ask: c.ask,
    last: Math.round(((c.bid + c.ask) / 2) * 100) / 100,
    volume: 40,
    open_interest: c.open_interest,
    greeks: { delta: c.delta, gamma: 0.01, theta: -0.01, vega: 0.2, bid_iv: c.iv - 0.01, mid_iv: c.iv, ask_iv: c.iv + 0.01, smv_vol: c.iv },
  };
}

function answer(market: Record<string, TradierSymbol>, path: string, q: URLSearchParams): { status: number; body: unknown } {
  const known = (s: string | null) => (s ? market[s.toUpperCase()] : undefined);
  switch (path) {
    case '/v1/markets/quotes': {
      const symbols = (q.get('symbols') ?? '').split(',').filter(Boolean);
      const found = symbols.filter((s) => known(s)).map((s) => quote(s.toUpperCase(), known(s)!));
      const missing = symbols.filter((s) => !known(s));
      return { status: 200, body: { quotes: { quote: oneOrMany(found) ?? undefined, ...(missing.length ? { unmatched_symbols: { symbol: oneOrMany(missing) } } : {}) } } };
    }
    case '/v1/markets/options/expirations': {
      const days = Object.keys(known(q.get('symbol'))?.chains ?? {}).map(Number).sort((a, b) => a - b);
      return { status: 200, body: { expirations: days.length ? { date: oneOrMany(days.map((d) => localDay(d))) } : null } };
    }
    case '/v1/markets/options/chains': {
      const symbol = (q.get('symbol') ?? '').toUpperCase();
      const expiration = q.get('expiration') ?? '';
      const chains = known(symbol)?.chains ?? {};
      const day = Object.keys(chains).find((d) => localDay(Number(d)) === expiration);
      const contracts = day === undefined ? [] : chains[Number(day)]!.map((c) => option(symbol, expiration, c));
      return { status: 200, body: { options: contracts.length ? { option: oneOrMany(contracts) } : null } };
    }
    case '/v1/markets/history': {
      const s = known(q.get('symbol'));
      if (!s) return { status: 200, body: { history: null } };
      const days = [3, 2, 1].map((back) => ({ date: localDay(-back), open: s.last, high: s.last * 1.01, low: s.last * 0.99, close: s.last, volume: 1000000 }));
      return { status: 200, body: { history: { day: days } } };
    }
    default:
      return { status: 404, body: { fault: { faultstring: 'Not found', detail: { errorcode: 'messaging.adaptors.http.flow.NotFound' } } } };
  }
}

/** A Tradier service for the symbols of `market`; requests need `Authorization: Bearer <token>`. */
export async function startTradierStub(market: Record<string, TradierSymbol>, token = 'tradier-e2e-token'): Promise<TradierStub> {
  const requests: TradierRequest[] = [];
  let slow: { ms: number; when: (req: TradierRequest) => boolean } | null = null;
  const held = new Set<NodeJS.Timeout>();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const send = (status: number, body: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.headers.authorization !== `Bearer ${token}`) return send(401, 'Invalid Access Token');
    const request = { path: url.pathname, query: url.searchParams };
    requests.push(request);
    const { status, body } = answer(market, url.pathname, url.searchParams);
    if (!slow?.when(request)) return send(status, body);
    const timer = setTimeout(() => {
      held.delete(timer);
      send(status, body);
    }, slow.ms);
    held.add(timer);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    token,
    env: {
      TRADIER_BASE_URL: `${origin}/v1`,
      WIKIPEDIA_BASE_URL: origin,
      SLICKCHARTS_BASE_URL: origin,
      ISHARES_BASE_URL: origin,
    },
    requests,
    answerSlowly(ms, when = () => true) {
      slow = { ms, when };
    },
    close() {
      for (const timer of held) clearTimeout(timer);
      held.clear();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/** A candidate universe the runners read from their data folder instead of the index pages. */
export function universeCache(symbols: string[]): string {
  return JSON.stringify({ date: localDay(0), symbols });
}
