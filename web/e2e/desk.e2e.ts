// The fixture desk that the page tests run on: written through the sidecar's own schema and
// kept as it is when the sidecar starts on it again.

import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildFixtureDesk, IMPORTED_ACCOUNT, SYNCED_ACCOUNT, type DeskFixture } from './harness/desk';
import { startSidecar, makeTempDir, type Sidecar } from './harness/sidecar';
import { queryJson } from './harness/sqlite';

let dataDir: string;
let fixture: DeskFixture;
let sidecar: Sidecar;
let db: string;

const rows = <T = Record<string, unknown>>(sql: string) => queryJson<T>(db, sql);
const counts = () =>
  Object.fromEntries(Object.keys(fixture.counts).map((t) => [t, rows<{ n: number }>(`SELECT COUNT(*) AS n FROM ${t};`)[0]?.n]));

beforeAll(async () => {
  dataDir = makeTempDir('desk');
  db = path.join(dataDir, 'desk.db');
  fixture = await buildFixtureDesk(dataDir);
  // A second start runs the schema set-up and the start-up migrations over the filled desk.
  sidecar = await startSidecar({ dataDir });
});

afterAll(async () => {
  await sidecar?.stop();
});

describe('fixture desk', () => {
  it('survives a sidecar start on it unchanged in size', () => {
    expect(counts()).toEqual(fixture.counts);
    expect(fixture.counts.accounts).toBe(2);
  });

  it('holds a synced and an imported account, each with trades in its own time form', () => {
    const forms = rows<{ account_number: string; broker: number; imported: number; n: number }>(`
      SELECT account_number,
             SUM(executed_at LIKE '%Z') AS broker,
             SUM(executed_at LIKE '%+00:00') AS imported,
             COUNT(*) AS n
      FROM trades GROUP BY account_number ORDER BY account_number;`);
    expect(forms).toEqual([
      { account_number: SYNCED_ACCOUNT, broker: expect.any(Number), imported: 0, n: expect.any(Number) },
      { account_number: IMPORTED_ACCOUNT, broker: 0, imported: expect.any(Number), n: expect.any(Number) },
    ]);
    for (const f of forms) expect(f.broker + f.imported).toBe(f.n);
  });

  it('has a wheel cycle in every phase and a completed one', () => {
    const cycles = rows<{ status: string; phase: string }>('SELECT status, phase FROM wheel_cycles ORDER BY id;');
    expect(new Set(cycles.filter((c) => c.status === 'active').map((c) => c.phase))).toEqual(new Set(['covered_call', 'put', 'shares']));
    expect(cycles.filter((c) => c.status === 'completed')).toHaveLength(1);
  });

  it('dates open options after today and closed ones before it', () => {
    const options = rows<{ status: string; expiration_date: string; option_type: string }>(
      "SELECT status, expiration_date, option_type FROM positions WHERE instrument_type = 'Equity Option';",
    );
    const open = options.filter((o) => o.status === 'open');
    const closed = options.filter((o) => o.status !== 'open');
    expect(new Set(open.map((o) => o.option_type))).toEqual(new Set(['C', 'P']));
    expect(new Set(closed.map((o) => o.option_type))).toEqual(new Set(['C', 'P']));
    // A week of margin before today, so that no time zone moves a closed date across it; the
    // options near expiry are a day out at the least, so none is expired in any zone either.
    const inDays = (date: string) => (Date.parse(`${date}T00:00:00Z`) - Date.parse(`${fixture.today}T00:00:00Z`)) / 86400000;
    for (const o of open) expect(inDays(o.expiration_date)).toBeGreaterThanOrEqual(1);
    for (const o of closed) expect(inDays(o.expiration_date)).toBeLessThanOrEqual(-7);
    expect(fixture.openOptions.map((o) => o.symbol)).toEqual(expect.arrayContaining([expect.stringMatching(/^AAPL  \d{6}P00180000$/)]));
  });

  it('has open shares, balance snapshots up to today and a deposit', () => {
    expect(rows("SELECT symbol FROM positions WHERE instrument_type = 'Equity' AND status = 'open' ORDER BY symbol;")).toEqual([
      { symbol: 'AMD' },
      { symbol: 'KO' },
      { symbol: 'SPY' },
    ]);
    expect(rows<{ d: string }>('SELECT MAX(substr(snapshot_at, 1, 10)) AS d FROM account_snapshots;')[0]?.d).toBe(fixture.today);
    expect(rows("SELECT account_number, amount FROM cash_transactions WHERE category = 'deposit' ORDER BY account_number;")).toEqual([
      { account_number: SYNCED_ACCOUNT, amount: 50000 },
      { account_number: IMPORTED_ACCOUNT, amount: 15000 },
    ]);
  });
});
