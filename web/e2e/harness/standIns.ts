// Answers, by their documented contracts, for sidecar routes that the sidecar under test does
// not serve yet. A stand-in only answers when the sidecar itself has no route for the request
// (its plain "Not Found"), so each one retires by itself once the real route lands.

import { CHAT_STAND_INS } from './chatStandIns';
import type { Sidecar } from './sidecar';

export interface StandInRequest {
  method: string;
  pathname: string;
  apiKey: string;
  /** The query with its "?", or "". */
  search: string;
  /** The request body as text ("" without one). */
  body: string;
}

export interface StandInAnswer {
  status: number;
  /** JSON, unless `contentType` is given: then text sent as it is. */
  body: unknown;
  contentType?: string;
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

// Keyed "METHOD /path".
const STAND_INS: Record<string, (sidecar: Sidecar, req: StandInRequest) => Promise<StandInAnswer>> = {
  ...CHAT_STAND_INS,
};

export function standInFor(req: Pick<StandInRequest, 'method' | 'pathname'>): ((sidecar: Sidecar, req: StandInRequest) => Promise<StandInAnswer>) | undefined {
  return STAND_INS[`${req.method} ${req.pathname}`];
}
