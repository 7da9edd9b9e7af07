// A small, realistic desk in desk.db, dated relative to today so that days to expiry and the
// expiry rules hold on any day: two accounts (a synced TastyTrade one, whose trade times end
// in "Z", and an imported portfolio, whose times end in "+00:00"), open and closed puts and
// calls, shares, a wheel cycle in each phase, balance snapshots and deposits.
//
// The schema is the sidecar's own: the sidecar creates desk.db on a first start, then the
// rows go in through sqlite3 with foreign keys enforced.

import fs from 'node:fs';
import path from 'node:path';
import { inject } from 'vitest';
import { insertSql, runSql, type SqlValue } from './sqlite';
import { startSidecar } from './sidecar';

type Row = Record<string, SqlValue>;

export const SYNCED_ACCOUNT = '5WT41822';
export const IMPORTED_ACCOUNT = 'USR-001';

export interface DeskFixture {
  /** The date (YYYY-MM-DD, UTC) the desk is built around. */
  today: string;
  accounts: Array<{ account_number: string; label: string; broker: string }>;
  /** Symbols of the open option positions, with their expiry dates. */
  openOptions: Array<{ symbol: string; expiration_date: string }>;
  /** Rows written per table. */
  counts: Record<string, number>;
}

const DAY_MS = 86400000;

export function isoDate(d: Date): string {
  return d.toISOString().slice(0, 10);
}

/** The OCC option symbol: root padded to 6, YYMMDD, C or P, strike × 1000 in 8 digits. */
export function occSymbol(root: string, expiry: string, type: 'C' | 'P', strike: number): string {
  const yymmdd = expiry.slice(2, 4) + expiry.slice(5, 7) + expiry.slice(8, 10);
  return root.padEnd(6, ' ') + yymmdd + type + String(Math.round(strike * 1000)).padStart(8, '0');
}

class DeskBuilder {
  readonly rows: Array<[string, Row]> = [];
  private nextId: Record<string, number> = {};
  private txn = 90000100;
  private order = 410000100;

  constructor(private readonly base: Date) {}

  day(offset: number): string {
    return isoDate(new Date(this.base.getTime() + offset * DAY_MS));
  }

  /** A broker fill time ("Z") or an imported one ("+00:00") on the day `offset` from today. */
  time(offset: number, form: 'broker' | 'imported', clock = '15:42:10'): string {
    return form === 'broker' ? `${this.day(offset)}T${clock}.000Z` : `${this.day(offset)}T${clock}+00:00`;
  }

  add(table: string, row: Row): number {
    const id = (this.nextId[table] ?? 0) + 1;
    this.nextId[table] = id;
    this.rows.push([table, table === 'accounts' ? row : { id, ...row }]);
    return id;
  }

  count(table: string): number {
    return this.rows.filter(([t]) => t === table).length;
  }

  /** One trade row; money in is positive, after commission and fees. */
  trade(t: {
    account: string;
    form: 'broker' | 'imported';
    symbol: string;
    underlying: string;
    option?: { type: 'C' | 'P'; strike: number; expiry: string };
    action: string;
    quantity: number;
    price: number;
    day: number;
    position?: number;
    cycle?: number;
  }): number {
    const isOption = t.option !== undefined;
    const multiplier = isOption ? 100 : 1;
    const credit = ['STO', 'STC', 'Sell'].includes(t.action);
    const debit = ['BTO', 'BTC', 'Buy'].includes(t.action);
    const gross = t.price * t.quantity * multiplier;
    const commission = isOption && (credit || debit) ? -1 * t.quantity : 0;
    const fees = credit || debit ? -0.14 * t.quantity : 0;
    const signed = credit ? gross : debit ? -gross : 0;
    const broker = t.form === 'broker';
    return this.add('trades', {
      account_number: t.account,
      tasty_order_id: broker ? String(this.order++) : null,
      tasty_transaction_id: broker ? String(this.txn++) : null,
      symbol: t.symbol,
      underlying_symbol: t.underlying,
      instrument_type: isOption ? 'Equity Option' : 'Equity',
      option_type: t.option?.type ?? null,
      strike: t.option?.strike ?? null,
      expiration_date: t.option?.expiry ?? null,
      action: t.action,
      quantity: t.quantity,
      fill_price: t.price,
      total_value: Math.round((signed + commission + fees) * 100) / 100,
      commission,
      fees: Math.round(fees * 100) / 100,
      executed_at: this.time(t.day, t.form),
      position_id: t.position ?? null,
      wheel_cycle_id: t.cycle ?? null,
      notes: null,
    });
  }
}

interface OptionPosition {
  account: string;
  underlying: string;
  type: 'C' | 'P';
  strike: number;
  expiryDay: number;
  openedDay: number;
  direction: 'Short' | 'Long';
  price: number;
  mark?: number;
  phase?: 'put' | 'covered_call';
  cycle?: number;
  closed?: { day: number; status: 'closed' | 'assigned' | 'expired'; reason: string; price: number };
}

function addOptionPosition(b: DeskBuilder, p: OptionPosition): { id: number; symbol: string; expiry: string } {
  const expiry = b.day(p.expiryDay);
  const symbol = occSymbol(p.underlying, expiry, p.type, p.strike);
  const id = b.add('positions', {
    account_number: p.account,
    symbol,
    underlying_symbol: p.underlying,
    instrument_type: 'Equity Option',
    option_type: p.type,
    strike: p.strike,
    expiration_date: expiry,
    dte_at_entry: p.expiryDay - p.openedDay,
    quantity: 1,
    direction: p.direction,
    open_price: p.price,
    current_price: p.closed ? null : (p.mark ?? p.price),
    status: p.closed?.status ?? 'open',
    wheel_phase: p.phase ?? null,
    wheel_cycle_id: p.cycle ?? null,
    opened_at: `${b.day(p.openedDay)} 15:42:10`,
    closed_at: p.closed ? `${b.day(p.closed.day)} 21:00:00` : null,
    close_price: p.closed?.price ?? null,
    close_reason: p.closed?.reason ?? null,
  });
  return { id, symbol, expiry };
}

function addShares(
  b: DeskBuilder,
  s: { account: string; symbol: string; quantity: number; price: number; openedDay: number; phase?: string; cycle?: number; closed?: { day: number; price: number } },
): number {
  return b.add('positions', {
    account_number: s.account,
    symbol: s.symbol,
    underlying_symbol: s.symbol,
    instrument_type: 'Equity',
    option_type: null,
    strike: null,
    expiration_date: null,
    dte_at_entry: null,
    quantity: s.quantity,
    direction: 'Long',
    open_price: s.price,
    current_price: s.closed ? null : s.price,
    status: s.closed ? 'closed' : 'open',
    wheel_phase: s.phase ?? null,
    wheel_cycle_id: s.cycle ?? null,
    opened_at: `${b.day(s.openedDay)} 15:42:10`,
    closed_at: s.closed ? `${b.day(s.closed.day)} 21:00:00` : null,
    close_price: s.closed?.price ?? null,
    close_reason: s.closed ? 'called_away' : null,
  });
}

function cycle(
  b: DeskBuilder,
  c: { account: string; underlying: string; phase: string; startedDay: number; premium: number; shares?: number; strike?: number; completed?: { day: number; notes: string } },
): number {
  return b.add('wheel_cycles', {
    account_number: c.account,
    underlying_symbol: c.underlying,
    status: c.completed ? 'completed' : 'active',
    phase: c.phase,
    shares_held: c.shares ?? 0,
    assignment_strike: c.strike ?? null,
    total_premium_collected: c.premium,
    effective_cost_basis: c.strike !== undefined ? Math.round((c.strike - c.premium / 100) * 10000) / 10000 : null,
    started_at: `${b.day(c.startedDay)} 15:42:10`,
    completed_at: c.completed ? `${b.day(c.completed.day)} 21:00:00` : null,
    completion_reason: c.completed ? 'called_away' : null,
    notes: c.completed?.notes ?? null,
  });
}

/** The rows of the fixture desk around `today`. */
export function deskRows(today: Date = new Date()): { builder: DeskBuilder; fixture: Omit<DeskFixture, 'counts'> } {
  const b = new DeskBuilder(new Date(`${isoDate(today)}T00:00:00Z`));
  const S = SYNCED_ACCOUNT;
  const I = IMPORTED_ACCOUNT;
  const openOptions: DeskFixture['openOptions'] = [];

  b.add('accounts', { account_number: S, label: 'Individual', is_ira: 0, is_lta: 0, tracked: 1, added_at: `${b.day(-400)} 12:00:00`, broker: 'tastytrade', is_user_created: 0 });
  b.add('accounts', { account_number: I, label: 'CSV Import', is_ira: 0, is_lta: 0, tracked: 1, added_at: `${b.day(-300)} 12:00:00`, broker: 'manual', is_user_created: 1 });

  // Wheel in the put phase: one open short put.
  const aapl = cycle(b, { account: S, underlying: 'AAPL', phase: 'put', startedDay: -9, premium: 245 });
  const aaplPut = addOptionPosition(b, { account: S, underlying: 'AAPL', type: 'P', strike: 180, expiryDay: 21, openedDay: -9, direction: 'Short', price: 2.45, mark: 1.6, phase: 'put', cycle: aapl });
  openOptions.push({ symbol: aaplPut.symbol, expiration_date: aaplPut.expiry });
  b.trade({ account: S, form: 'broker', symbol: aaplPut.symbol, underlying: 'AAPL', option: { type: 'P', strike: 180, expiry: aaplPut.expiry }, action: 'STO', quantity: 1, price: 2.45, day: -9, position: aaplPut.id, cycle: aapl });

  // Wheel in the shares phase: the put was assigned, the shares are held.
  const amd = cycle(b, { account: S, underlying: 'AMD', phase: 'shares', startedDay: -50, premium: 310, shares: 100, strike: 150 });
  const amdPut = addOptionPosition(b, { account: S, underlying: 'AMD', type: 'P', strike: 150, expiryDay: -20, openedDay: -50, direction: 'Short', price: 3.1, phase: 'put', cycle: amd, closed: { day: -20, status: 'assigned', reason: 'assigned', price: 0 } });
  const amdShares = addShares(b, { account: S, symbol: 'AMD', quantity: 100, price: 150, openedDay: -20, phase: 'shares', cycle: amd });
  const amdPutLeg = { type: 'P' as const, strike: 150, expiry: amdPut.expiry };
  b.trade({ account: S, form: 'broker', symbol: amdPut.symbol, underlying: 'AMD', option: amdPutLeg, action: 'STO', quantity: 1, price: 3.1, day: -50, position: amdPut.id, cycle: amd });
  b.trade({ account: S, form: 'broker', symbol: amdPut.symbol, underlying: 'AMD', option: amdPutLeg, action: 'Assignment', quantity: 1, price: 0, day: -20, position: amdPut.id, cycle: amd });
  b.trade({ account: S, form: 'broker', symbol: 'AMD', underlying: 'AMD', action: 'Buy', quantity: 100, price: 150, day: -20, position: amdShares, cycle: amd });

  // Wheel in the covered-call phase: assigned shares with a call written against them.
  const ko = cycle(b, { account: S, underlying: 'KO', phase: 'covered_call', startedDay: -70, premium: 140, shares: 100, strike: 60 });
  const koPut = addOptionPosition(b, { account: S, underlying: 'KO', type: 'P', strike: 60, expiryDay: -42, openedDay: -70, direction: 'Short', price: 0.85, phase: 'put', cycle: ko, closed: { day: -42, status: 'assigned', reason: 'assigned', price: 0 } });
  const koShares = addShares(b, { account: S, symbol: 'KO', quantity: 100, price: 60, openedDay: -42, phase: 'shares', cycle: ko });
  const koCall = addOptionPosition(b, { account: S, underlying: 'KO', type: 'C', strike: 62, expiryDay: 28, openedDay: -12, direction: 'Short', price: 0.55, mark: 0.3, phase: 'covered_call', cycle: ko });
  openOptions.push({ symbol: koCall.symbol, expiration_date: koCall.expiry });
  const koPutLeg = { type: 'P' as const, strike: 60, expiry: koPut.expiry };
  b.trade({ account: S, form: 'broker', symbol: koPut.symbol, underlying: 'KO', option: koPutLeg, action: 'STO', quantity: 1, price: 0.85, day: -70, position: koPut.id, cycle: ko });
  b.trade({ account: S, form: 'broker', symbol: koPut.symbol, underlying: 'KO', option: koPutLeg, action: 'Assignment', quantity: 1, price: 0, day: -42, position: koPut.id, cycle: ko });
  b.trade({ account: S, form: 'broker', symbol: 'KO', underlying: 'KO', action: 'Buy', quantity: 100, price: 60, day: -42, position: koShares, cycle: ko });
  b.trade({ account: S, form: 'broker', symbol: koCall.symbol, underlying: 'KO', option: { type: 'C', strike: 62, expiry: koCall.expiry }, action: 'STO', quantity: 1, price: 0.55, day: -12, position: koCall.id, cycle: ko });

  // A put bought back early, and a call that expired worthless.
  const msftPut = addOptionPosition(b, { account: S, underlying: 'MSFT', type: 'P', strike: 400, expiryDay: -10, openedDay: -60, direction: 'Short', price: 5.2, closed: { day: -40, status: 'closed', reason: 'position_cleared', price: 1.3 } });
  const msftLeg = { type: 'P' as const, strike: 400, expiry: msftPut.expiry };
  b.trade({ account: S, form: 'broker', symbol: msftPut.symbol, underlying: 'MSFT', option: msftLeg, action: 'STO', quantity: 1, price: 5.2, day: -60, position: msftPut.id });
  b.trade({ account: S, form: 'broker', symbol: msftPut.symbol, underlying: 'MSFT', option: msftLeg, action: 'BTC', quantity: 1, price: 1.3, day: -40, position: msftPut.id });
  const tslaCall = addOptionPosition(b, { account: S, underlying: 'TSLA', type: 'C', strike: 300, expiryDay: -13, openedDay: -40, direction: 'Short', price: 4.1, closed: { day: -13, status: 'expired', reason: 'expired_worthless', price: 0 } });
  const tslaLeg = { type: 'C' as const, strike: 300, expiry: tslaCall.expiry };
  b.trade({ account: S, form: 'broker', symbol: tslaCall.symbol, underlying: 'TSLA', option: tslaLeg, action: 'STO', quantity: 1, price: 4.1, day: -40, position: tslaCall.id });
  b.trade({ account: S, form: 'broker', symbol: tslaCall.symbol, underlying: 'TSLA', option: tslaLeg, action: 'Expiration', quantity: 1, price: 0, day: -13, position: tslaCall.id });

  // Short options near their exits, one for each label of the exit rule (numbers chosen so that a
  // day more or less to expiry gives the same label). The call lets itself expire only under a
  // covered-call target above 90%: its default target is met first.
  for (const p of [
    { underlying: 'JPM', type: 'P' as const, strike: 190, expiryDay: 18, openedDay: -12, price: 2, mark: 0.4 },
    { underlying: 'XOM', type: 'P' as const, strike: 105, expiryDay: 1, openedDay: -59, price: 1, mark: 0.24 },
    { underlying: 'PLTR', type: 'P' as const, strike: 25, expiryDay: 4, openedDay: -26, price: 1.5, mark: 1.2 },
    { underlying: 'INTC', type: 'P' as const, strike: 22, expiryDay: 4, openedDay: -26, price: 0.8, mark: 0.56, spot: 21.1, phase: 'put' as const, premium: 80 },
    { underlying: 'T', type: 'C' as const, strike: 24, expiryDay: 1, openedDay: -29, price: 1, mark: 0.09, spot: 23.4, phase: 'covered_call' as const, premium: 50, assigned: 23 },
  ]) {
    const wheel = p.phase
      ? cycle(b, { account: S, underlying: p.underlying, phase: p.phase, startedDay: p.openedDay, premium: p.premium, ...(p.assigned ? { shares: 100, strike: p.assigned } : {}) })
      : undefined;
    const pos = addOptionPosition(b, { account: S, underlying: p.underlying, type: p.type, strike: p.strike, expiryDay: p.expiryDay, openedDay: p.openedDay, direction: 'Short', price: p.price, mark: p.mark, ...(p.phase ? { phase: p.phase, cycle: wheel } : {}) });
    openOptions.push({ symbol: pos.symbol, expiration_date: pos.expiry });
    b.trade({ account: S, form: 'broker', symbol: pos.symbol, underlying: p.underlying, option: { type: p.type, strike: p.strike, expiry: pos.expiry }, action: 'STO', quantity: 1, price: p.price, day: p.openedDay, position: pos.id, ...(wheel ? { cycle: wheel } : {}) });
    if (p.spot !== undefined) {
      b.add('greeks_history', {
        position_id: pos.id,
        snapshot_at: `${b.day(-1)} 21:00:00`,
        delta: p.type === 'P' ? -0.55 : 0.08,
        gamma: 0.05,
        theta: -0.02,
        vega: 0.01,
        rho: null,
        iv: 0.32,
        iv_rank: 41,
        iv_percentile: null,
        underlying_price: p.spot,
        option_price: p.mark,
        dte: p.expiryDay + 1,
      });
    }
  }

  // Shares outside any wheel.
  const spy = addShares(b, { account: S, symbol: 'SPY', quantity: 20, price: 500, openedDay: -150 });
  b.trade({ account: S, form: 'broker', symbol: 'SPY', underlying: 'SPY', action: 'Buy', quantity: 20, price: 500, day: -150, position: spy });

  // The imported portfolio: a completed wheel (put assigned, shares called away), a long call, shares.
  const fPut = { type: 'P' as const, strike: 12, expiry: b.day(-92) };
  const fCall = { type: 'C' as const, strike: 13, expiry: b.day(-30) };
  const notes = JSON.stringify({ call_strike: 13, assignment_strike: 12, equity_gain: 100, total_premium: 55, total_return: 155 });
  const f = cycle(b, { account: I, underlying: 'F', phase: 'covered_call', startedDay: -120, premium: 55, shares: 0, strike: 12, completed: { day: -30, notes } });
  const fPutSymbol = occSymbol('F', fPut.expiry, 'P', 12);
  const fCallSymbol = occSymbol('F', fCall.expiry, 'C', 13);
  b.trade({ account: I, form: 'imported', symbol: fPutSymbol, underlying: 'F', option: fPut, action: 'STO', quantity: 1, price: 0.3, day: -120, cycle: f });
  b.trade({ account: I, form: 'imported', symbol: fPutSymbol, underlying: 'F', option: fPut, action: 'Assignment', quantity: 1, price: 0, day: -92, cycle: f });
  b.trade({ account: I, form: 'imported', symbol: 'F', underlying: 'F', action: 'Buy', quantity: 100, price: 12, day: -92, cycle: f });
  b.trade({ account: I, form: 'imported', symbol: fCallSymbol, underlying: 'F', option: fCall, action: 'STO', quantity: 1, price: 0.25, day: -85, cycle: f });
  b.trade({ account: I, form: 'imported', symbol: fCallSymbol, underlying: 'F', option: fCall, action: 'Assignment', quantity: 1, price: 0, day: -30, cycle: f });
  b.trade({ account: I, form: 'imported', symbol: 'F', underlying: 'F', action: 'Sell', quantity: 100, price: 13, day: -30, cycle: f });
  const nvdaCall = { type: 'C' as const, strike: 140, expiry: b.day(60) };
  b.trade({ account: I, form: 'imported', symbol: occSymbol('NVDA', nvdaCall.expiry, 'C', 140), underlying: 'NVDA', option: nvdaCall, action: 'BTO', quantity: 1, price: 6.4, day: -5 });
  b.trade({ account: I, form: 'imported', symbol: 'QQQ', underlying: 'QQQ', action: 'Buy', quantity: 15, price: 430, day: -200 });

  // Balances over the last days, and the money that came in.
  for (const [account, nlv] of [
    [S, 61234.5],
    [I, 16890.25],
  ] as const) {
    for (const offset of [-2, -1, 0]) {
      b.add('account_snapshots', {
        account_number: account,
        snapshot_at: `${b.day(offset)} 21:00:00`,
        net_liquidating_value: Math.round((nlv + offset * 125.5) * 100) / 100,
        cash_balance: Math.round(nlv * 0.2 * 100) / 100,
        buying_power: Math.round(nlv * 0.35 * 100) / 100,
        maintenance_excess: null,
        pending_cash: 0,
        day_trade_buying_power: null,
        raw_json: null,
      });
    }
  }
  b.add('cash_transactions', {
    account_number: S,
    tasty_transaction_id: '90000001',
    transaction_type: 'Money Movement',
    transaction_sub_type: 'Deposit',
    category: 'deposit',
    amount: 50000,
    symbol: null,
    description: 'ACH DEPOSIT',
    transaction_date: b.day(-380),
    executed_at: b.time(-380, 'broker', '14:00:00'),
    raw_json: null,
  });
  b.add('cash_transactions', {
    account_number: I,
    tasty_transaction_id: null,
    transaction_type: 'Money Movement',
    transaction_sub_type: 'Deposit',
    category: 'deposit',
    amount: 15000,
    symbol: null,
    description: 'Deposit',
    transaction_date: b.day(-290),
    executed_at: b.time(-290, 'imported', '14:00:00'),
    raw_json: null,
  });

  return {
    builder: b,
    fixture: {
      today: b.day(0),
      accounts: [
        { account_number: S, label: 'Individual', broker: 'tastytrade' },
        { account_number: I, label: 'CSV Import', broker: 'manual' },
      ],
      openOptions,
    },
  };
}

/** What the fixture holds, with its rows counted per table. */
function fixtureOf({ builder, fixture }: ReturnType<typeof deskRows>): DeskFixture {
  const counts: Record<string, number> = {};
  for (const [table] of builder.rows) counts[table] = builder.count(table);
  return { ...fixture, counts };
}

/** Writes the fixture into a desk.db whose schema exists (every row or none). */
export function fillDesk(dbPath: string, today: Date = new Date()): DeskFixture {
  const rows = deskRows(today);
  const script = ['PRAGMA foreign_keys = ON;', 'BEGIN;', ...rows.builder.rows.map(([table, row]) => insertSql(table, row)), 'COMMIT;'].join('\n');
  runSql(dbPath, script);
  return fixtureOf(rows);
}

/** Makes the desk in `dataDir`: the sidecar creates desk.db, then the fixture fills it. */
export async function makeFixtureDesk(dataDir: string, today: Date = new Date()): Promise<DeskFixture> {
  const sidecar = await startSidecar({ dataDir, apiKey: 'fixture-build-key' });
  await sidecar.stop();
  return fillDesk(path.join(dataDir, 'desk.db'), today);
}

/**
 * A data folder whose desk.db the sidecar created and the fixture filled: a copy of the run's
 * template, which the e2e global setup makes once (a sidecar start and stop fewer per file), or
 * made anew on another day than the template's (a run past midnight).
 */
export async function buildFixtureDesk(dataDir: string, today: Date = new Date()): Promise<DeskFixture> {
  const template = inject('fixtureDesk');
  if (!template || template.day !== isoDate(today)) return makeFixtureDesk(dataDir, today);
  fs.cpSync(template.dir, dataDir, { recursive: true });
  return fixtureOf(deskRows(today));
}
