// What the Dashboard's end-to-end tests add to the fixture desk: the imported portfolio's open
// positions (its long call and shares, which its trades already hold, and a short put that
// expires tomorrow below its strike, the portfolio's only option within a week), company
// profiles for the sector donut and earnings dates for the alerts.

import path from 'node:path';
import { IMPORTED_ACCOUNT, occSymbol } from './harness/desk';
import { insertSql, queryJson, runSql, sqlLiteral } from './harness/sqlite';

const DAY_MS = 86400000;
const isoDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export interface DashboardDesk {
  /** The underlying of the put that expires tomorrow, and its strike and spot. */
  expiring: { underlying: string; strike: number; spot: number };
}

/** Sectors of the fixture's underlyings as a profile service names them. */
const PROFILES: ReadonlyArray<[string, string, string]> = [
  ['AAPL', 'Apple Inc', 'Technology'],
  ['AMD', 'Advanced Micro Devices Inc', 'Technology'],
  ['INTC', 'Intel Corp', 'Technology'],
  ['PLTR', 'Palantir Technologies Inc', 'Technology'],
  ['NVDA', 'NVIDIA Corp', 'Technology'],
  ['KO', 'Coca-Cola Co', 'Consumer Defensive'],
  ['JPM', 'JPMorgan Chase & Co', 'Financial Services'],
  ['XOM', 'Exxon Mobil Corp', 'Energy'],
  ['T', 'AT&T Inc', 'Communication Services'],
  ['PFE', 'Pfizer Inc', 'Healthcare'],
];

/** Adds the rows to the desk of a data folder (the fixture already in it). */
export function addDashboardRows(dataDir: string, now: Date = new Date()): DashboardDesk {
  const db = path.join(dataDir, 'desk.db');
  const today = Date.parse(`${isoDay(now.getTime())}T00:00:00Z`);
  const day = (offset: number) => isoDay(today + offset * DAY_MS);
  const nvda = queryJson<{ expiration_date: string; symbol: string }>(
    db,
    `SELECT expiration_date, symbol FROM trades WHERE account_number = '${IMPORTED_ACCOUNT}' AND underlying_symbol = 'NVDA'`,
  )[0];
  if (!nvda) throw new Error('the fixture desk has no NVDA call in the imported portfolio');
  const expiring = { underlying: 'PFE', strike: 30, spot: 28.4 };
  const pfeExpiry = day(1);
  const pfeSymbol = occSymbol('PFE', pfeExpiry, 'P', expiring.strike);
  const imported = (offset: number) => `${day(offset)} 15:42:10`;
  const position = (row: Record<string, string | number | null>) =>
    insertSql('positions', {
      account_number: IMPORTED_ACCOUNT,
      strike: null,
      option_type: null,
      expiration_date: null,
      dte_at_entry: null,
      wheel_phase: null,
      wheel_cycle_id: null,
      closed_at: null,
      close_price: null,
      close_reason: null,
      status: 'open',
      ...row,
    });
  const script = [
    'PRAGMA foreign_keys = ON;',
    'BEGIN;',
    position({
      symbol: nvda.symbol,
      underlying_symbol: 'NVDA',
      instrument_type: 'Equity Option',
      option_type: 'C',
      strike: 140,
      expiration_date: nvda.expiration_date,
      dte_at_entry: 65,
      quantity: 1,
      direction: 'Long',
      open_price: 6.4,
      current_price: 7.1,
      opened_at: imported(-5),
    }),
    position({ symbol: 'QQQ', underlying_symbol: 'QQQ', instrument_type: 'Equity', quantity: 15, direction: 'Long', open_price: 430, current_price: 430, opened_at: imported(-200) }),
    position({
      symbol: pfeSymbol,
      underlying_symbol: 'PFE',
      instrument_type: 'Equity Option',
      option_type: 'P',
      strike: expiring.strike,
      expiration_date: pfeExpiry,
      dte_at_entry: 21,
      quantity: 1,
      direction: 'Short',
      open_price: 0.6,
      current_price: 1.75,
      wheel_phase: 'put',
      opened_at: imported(-20),
    }),
    insertSql('trades', {
      account_number: IMPORTED_ACCOUNT,
      tasty_order_id: null,
      tasty_transaction_id: null,
      symbol: pfeSymbol,
      underlying_symbol: 'PFE',
      instrument_type: 'Equity Option',
      option_type: 'P',
      strike: expiring.strike,
      expiration_date: pfeExpiry,
      action: 'STO',
      quantity: 1,
      fill_price: 0.6,
      total_value: 58.86,
      commission: -1,
      fees: -0.14,
      executed_at: `${day(-20)}T15:42:10+00:00`,
      position_id: null,
      wheel_cycle_id: null,
      notes: null,
    }),
    `UPDATE trades SET position_id = (SELECT id FROM positions WHERE symbol = ${sqlLiteral(pfeSymbol)}) WHERE symbol = ${sqlLiteral(pfeSymbol)};`,
    `INSERT INTO greeks_history (position_id, snapshot_at, delta, gamma, theta, vega, rho, iv, iv_rank, iv_percentile, underlying_price, option_price, dte)
       SELECT id, '${day(-1)} 21:00:00', -0.82, 0.21, -0.05, 0.01, NULL, 0.41, 38, NULL, ${expiring.spot}, 1.75, 2 FROM positions WHERE symbol = ${sqlLiteral(pfeSymbol)};`,
    // The profile cache the sector donut reads, fresh, so no profile service is asked.
    'CREATE TABLE IF NOT EXISTS fmp_cache (symbol TEXT PRIMARY KEY, company_name TEXT, sector TEXT, industry TEXT, mkt_cap REAL, beta REAL, price REAL, cached_at TEXT NOT NULL);',
    ...PROFILES.map(([symbol, company_name, sector]) =>
      insertSql('fmp_cache', { symbol, company_name, sector, industry: null, mkt_cap: null, beta: null, price: null, cached_at: now.toISOString().replace('Z', '+00:00') }),
    ),
    insertSql('earnings_calendar', { symbol: 'AAPL', earnings_date: day(2), time_of_day: 'AMC', confirmed: 1, source: 'finnhub' }),
    insertSql('earnings_calendar', { symbol: 'KO', earnings_date: day(9), time_of_day: 'BMO', confirmed: 0, source: 'finnhub' }),
    'COMMIT;',
  ].join('\n');
  runSql(db, script);
  return { expiring };
}
