// Answers, by their documented contracts, for sidecar routes that the sidecar under test does
// not serve yet. A stand-in only answers when the sidecar itself has no route for the request
// (its plain "Not Found"), so each one retires by itself once the real route lands.

import path from 'node:path';
import { queryJson } from './sqlite';
import type { Sidecar } from './sidecar';

export interface StandInRequest {
  method: string;
  pathname: string;
  apiKey: string;
}

export interface StandInAnswer {
  status: number;
  body: unknown;
}

/** The sidecar's answer to a path it has no route for. */
export function isNoRouteAnswer(status: number, body: string): boolean {
  if (status !== 404) return false;
  try {
    return (JSON.parse(body) as { detail?: unknown }).detail === 'Not Found';
  } catch {
    return false;
  }
}

async function keyAccepted(sidecar: Sidecar, apiKey: string): Promise<boolean> {
  const res = await fetch(`${sidecar.origin}/api/ping`, { headers: { 'X-API-Key': apiKey } });
  return res.status !== 401;
}

const ACCOUNT_ROWS = `
  SELECT a.account_number,
         COALESCE(NULLIF(TRIM(a.user_label), ''), a.label) AS label,
         a.is_ira, a.is_lta, 1 AS tracked,
         COALESCE(a.is_user_created, 0) AS is_user_created,
         COALESCE(a.broker, 'tastytrade') AS broker,
         (SELECT COUNT(*) FROM trades t WHERE t.account_number = a.account_number) AS trade_count
  FROM accounts a WHERE a.tracked = 1 ORDER BY a.added_at;`;

/** GET /api/accounts: the tracked accounts, oldest first, with their trade counts; 401 for a wrong key. */
async function accounts(sidecar: Sidecar, req: StandInRequest): Promise<StandInAnswer> {
  if (!(await keyAccepted(sidecar, req.apiKey))) return { status: 401, body: { detail: 'Invalid or missing API key' } };
  const db = path.join(sidecar.dataDir, 'desk.db');
  return { status: 200, body: queryJson(db, ACCOUNT_ROWS) };
}

const STAND_INS: Record<string, (sidecar: Sidecar, req: StandInRequest) => Promise<StandInAnswer>> = {
  'GET /api/accounts': accounts,
};

export function standInFor(req: StandInRequest): ((sidecar: Sidecar, req: StandInRequest) => Promise<StandInAnswer>) | undefined {
  return STAND_INS[`${req.method} ${req.pathname}`];
}
