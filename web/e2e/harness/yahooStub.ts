// A Yahoo Finance chart API on 127.0.0.1: GET /v8/finance/chart/<symbol>?period1&period2&interval
// answers generated candles of any symbol in the API's column layout (timestamps, then open,
// high, low, close and volume arrays, the exchange's zone in `meta`). Daily bars fall on
// weekdays at the open, 15-minute bars through the session, weekly bars on Mondays. A bar's
// prices depend only on its symbol and time, so every range of a symbol tells the same story.
// The sidecar reaches it through YAHOO_CHART_BASE_URL.

import { startStub, type Stub, type StubAnswer } from './stubs';

const DAY_S = 86400;
const OPEN_UTC_S = 14 * 3600 + 30 * 60;
const SESSION_BARS = 26;

export interface YahooStub extends Stub {
  /** The chart requests of a symbol (upper case), with their query. */
  chartRequests(symbol: string): URLSearchParams[];
}

function seedOf(symbol: string): number {
  let h = 2166136261;
  for (const ch of symbol) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return h;
}

/** A close for the symbol at a time: a base price with slow and quick waves and a little noise. */
export function closeAt(symbol: string, epochSeconds: number): number {
  const seed = seedOf(symbol);
  const base = 20 + (seed % 380);
  const t = epochSeconds / DAY_S;
  const noise = Math.sin(t * 12.9898 + seed) * 43758.5453;
  const jitter = (noise - Math.floor(noise) - 0.5) * 0.01;
  const price = base * (1 + 0.12 * Math.sin(t / 41 + (seed % 7)) + 0.05 * Math.sin(t / 97) + 0.04 * Math.sin(t / 6.5) + jitter);
  return Math.round(price * 100) / 100;
}

function weekday(epochSeconds: number): boolean {
  const dow = new Date(epochSeconds * 1000).getUTCDay();
  return dow !== 0 && dow !== 6;
}

/** The bar times from `start` to `end` for a Yahoo interval. */
export function barTimes(start: number, end: number, interval: string): number[] {
  const out: number[] = [];
  const firstDay = Math.floor(start / DAY_S) * DAY_S;
  for (let day = firstDay; day <= end; day += DAY_S) {
    if (!weekday(day)) continue;
    if (interval === '1wk' && new Date(day * 1000).getUTCDay() !== 1) continue;
    if (interval === '15m') {
      for (let i = 0; i < SESSION_BARS; i++) {
        const at = day + OPEN_UTC_S + i * 900;
        if (at >= start && at <= end) out.push(at);
      }
    } else {
      const at = day + OPEN_UTC_S;
      if (at >= start && at <= end) out.push(at);
    }
  }
  return out;
}

function chart(symbol: string, query: URLSearchParams): StubAnswer {
  const end = Number(query.get('period2'));
  const start = Number(query.get('period1'));
  const interval = query.get('interval') ?? '1d';
  if (!Number.isFinite(start) || !Number.isFinite(end) || start > end) {
    return { status: 400, body: { chart: { result: null, error: { code: 'Bad Request', description: 'Invalid period' } } } };
  }
  const stamps = barTimes(start, end, interval);
  const close = stamps.map((t) => closeAt(symbol, t));
  const open = stamps.map((t, i) => (i > 0 ? close[i - 1]! : closeAt(symbol, t - DAY_S)));
  const high = close.map((c, i) => Math.round(Math.max(c, open[i]!) * 1.006 * 100) / 100);
  const low = close.map((c, i) => Math.round(Math.min(c, open[i]!) * 0.994 * 100) / 100);
  const volume = stamps.map((t) => 1_000_000 + Math.round(Math.abs(Math.sin(t / 9301)) * 900_000));
  const meta = { currency: 'USD', symbol, exchangeTimezoneName: 'America/New_York', gmtoffset: -18000 };
  return {
    body: { chart: { result: [{ meta, timestamp: stamps, indicators: { quote: [{ open, high, low, close, volume }] } }], error: null } },
  };
}

export async function startYahooStub(): Promise<YahooStub> {
  const stub = await startStub((req) => {
    const url = new URL(req.url, 'http://stub');
    const m = /^\/v8\/finance\/chart\/([^/]+)$/.exec(url.pathname);
    if (req.method !== 'GET' || !m) return { status: 404, body: { chart: { result: null, error: { code: 'Not Found', description: url.pathname } } } };
    return chart(decodeURIComponent(m[1]!), url.searchParams);
  });
  return Object.assign(stub, {
    chartRequests(symbol: string) {
      return stub.requests
        .map((r) => new URL(r.url, 'http://stub'))
        .filter((u) => decodeURIComponent(u.pathname) === `/v8/finance/chart/${symbol}`)
        .map((u) => u.searchParams);
    },
  });
}
