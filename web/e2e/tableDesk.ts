// What the table pages' end-to-end tests add to the fixture desk: a position opened on a
// Sunday, a day of this month with three fills of the first account, and a closed position
// that exists only as its two fills.

import path from 'node:path';
import { SYNCED_ACCOUNT, occSymbol } from './harness/desk';
import type { Sidecar } from './harness/sidecar';
import { insertSql, runSql } from './harness/sqlite';

const DAY_MS = 86400000;

const isoDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export interface TableDesk {
  /** The Sunday (YYYY-MM-DD) the added short put was opened on; its Monday. */
  sunday: string;
  monday: string;
  /** The OCC symbol of that put. */
  sundayPut: string;
  /** The day (YYYY-MM-DD, today) with three fills. */
  tradeDay: string;
}

function tradeRow(r: { symbol: string; underlying: string; option?: { type: 'C' | 'P'; strike: number; expiry: string }; action: string; price: number; at: string; txn: number }) {
  const credit = ['STO', 'STC', 'Sell'].includes(r.action);
  const gross = r.price * 100;
  return {
    account_number: SYNCED_ACCOUNT,
    tasty_order_id: String(520000000 + r.txn),
    tasty_transaction_id: String(95000000 + r.txn),
    symbol: r.symbol,
    underlying_symbol: r.underlying,
    instrument_type: 'Equity Option',
    option_type: r.option?.type ?? null,
    strike: r.option?.strike ?? null,
    expiration_date: r.option?.expiry ?? null,
    action: r.action,
    quantity: 1,
    fill_price: r.price,
    total_value: Math.round(((credit ? gross : -gross) - 1.14) * 100) / 100,
    commission: -1,
    fees: -0.14,
    executed_at: r.at,
    position_id: null,
    wheel_cycle_id: null,
    notes: null,
  };
}

/** Adds the rows to the desk of a data folder (the fixture already in it). */
export function addTableRows(dataDir: string, now: Date = new Date()): TableDesk {
  const today = Date.parse(`${isoDay(now.getTime())}T00:00:00Z`);
  const dow = new Date(today).getUTCDay();
  const sundayMs = today - (dow === 0 ? 7 : dow) * DAY_MS;
  const sunday = isoDay(sundayMs);
  const monday = isoDay(sundayMs - 6 * DAY_MS);
  const expiry = isoDay(today + 30 * DAY_MS);
  const sundayPut = occSymbol('DIS', expiry, 'P', 90);
  const tradeDay = isoDay(today);
  const muExpiry = isoDay(today + 14 * DAY_MS);
  const mu = { type: 'P' as const, strike: 80, expiry: muExpiry };
  const muSymbol = occSymbol('MU', muExpiry, 'P', 80);
  const muCall = { type: 'C' as const, strike: 100, expiry: muExpiry };
  const muCallSymbol = occSymbol('MU', muExpiry, 'C', 100);
  const sofiExpiry = isoDay(today + 10 * DAY_MS);
  const sofi = { type: 'P' as const, strike: 8, expiry: sofiExpiry };
  const sofiSymbol = occSymbol('SOFI', sofiExpiry, 'P', 8);
  const script = [
    'PRAGMA foreign_keys = ON;',
    'BEGIN;',
    insertSql('positions', {
      account_number: SYNCED_ACCOUNT,
      symbol: sundayPut,
      underlying_symbol: 'DIS',
      instrument_type: 'Equity Option',
      option_type: 'P',
      strike: 90,
      expiration_date: expiry,
      dte_at_entry: 30 + (today - sundayMs) / DAY_MS,
      quantity: 1,
      direction: 'Short',
      open_price: 1.2,
      current_price: 1,
      status: 'open',
      wheel_phase: null,
      wheel_cycle_id: null,
      opened_at: `${sunday} 15:30:00`,
      closed_at: null,
      close_price: null,
      close_reason: null,
    }),
    insertSql('trades', {
      ...tradeRow({ symbol: sundayPut, underlying: 'DIS', option: { type: 'P', strike: 90, expiry }, action: 'STO', price: 1.2, at: `${sunday}T15:30:00.000Z`, txn: 1 }),
      position_id: null,
    }).replace(/NULL, NULL, NULL\);$/, '(SELECT MAX(id) FROM positions), NULL, NULL);'),
    // A put sold and bought back today, and a call bought: three fills on one day.
    insertSql('trades', tradeRow({ symbol: muSymbol, underlying: 'MU', option: mu, action: 'STO', price: 2.1, at: `${tradeDay}T14:35:00.000Z`, txn: 2 })),
    insertSql('trades', tradeRow({ symbol: muSymbol, underlying: 'MU', option: mu, action: 'BTC', price: 0.6, at: `${tradeDay}T17:10:00.000Z`, txn: 3 })),
    insertSql('trades', tradeRow({ symbol: muCallSymbol, underlying: 'MU', option: muCall, action: 'BTO', price: 1.4, at: `${tradeDay}T18:20:00.000Z`, txn: 4 })),
    // A put sold and bought back with no stored position: a synthetic closed position.
    insertSql('trades', tradeRow({ symbol: sofiSymbol, underlying: 'SOFI', option: sofi, action: 'STO', price: 0.9, at: `${isoDay(today - 6 * DAY_MS)}T15:00:00.000Z`, txn: 5 })),
    insertSql('trades', tradeRow({ symbol: sofiSymbol, underlying: 'SOFI', option: sofi, action: 'BTC', price: 0.3, at: `${isoDay(today - 4 * DAY_MS)}T15:00:00.000Z`, txn: 6 })),
    'COMMIT;',
  ].join('\n');
  runSql(path.join(dataDir, 'desk.db'), script);
  return { sunday, monday, sundayPut, tradeDay };
}

/** A GET of the sidecar's API with the test's key. */
export async function apiGet<T>(sidecar: Sidecar, pathAndQuery: string): Promise<T> {
  const res = await fetch(`${sidecar.origin}/api${pathAndQuery}`, { headers: { 'X-API-Key': sidecar.apiKey } });
  if (!res.ok) throw new Error(`GET ${pathAndQuery}: ${res.status}`);
  return (await res.json()) as T;
}
