// Answers, by their documented contracts, for sidecar routes that the sidecar under test does
// not serve yet. A stand-in only answers when the sidecar itself has no route for the request
// (its plain "Not Found"), so each one retires by itself once the real route lands.

import type { Sidecar } from './sidecar';

export interface StandInRequest {
  method: string;
  pathname: string;
  apiKey: string;
  /** The request's body text, when it has one. */
  body?: string;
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

// STAND-IN, to retire when the sidecar serves the assistant's preference route: GET and PUT
// /api/orvell/prefs answered by their contract, the saved values kept per sidecar. The GET
// answer is the record the PUT returns; a PUT's body is not examined (the tests send valid ones).
const PRESETS = [
  { id: 'wheel_purist', label: 'Wheel Purist', description: 'Assumes the wheel methodology. Numbers-first, deferring to the exit formula.' },
  { id: 'coach', label: 'Coach', description: 'Leads with a question. Builds your reasoning muscle, not just your win rate.' },
  { id: 'analyst', label: 'Analyst', description: 'Numbers and structure. No hedging, no narrative.' },
  { id: 'risk_officer', label: 'Risk Officer', description: 'Frames every recommendation through the downside first.' },
  { id: 'custom', label: 'None', description: 'No preset overlay — your About / Response Style fields below define the entire persona.' },
];
const savedPrefs = new Map<string, Record<string, string>>();

function prefsOf(sidecar: Sidecar): Record<string, string> {
  return savedPrefs.get(sidecar.origin) ?? { preset: 'wheel_purist', about_user: '', response_style: '', assistant_name: 'Orvell' };
}

// Keyed "METHOD /path". Empty while the sidecar serves every route the pages call.
const STAND_INS: Record<string, (sidecar: Sidecar, req: StandInRequest) => Promise<StandInAnswer>> = {
  'GET /api/orvell/prefs': async (sidecar) => ({ status: 200, body: { ...prefsOf(sidecar), available_presets: PRESETS } }),
  'PUT /api/orvell/prefs': async (sidecar, req) => {
    const given = JSON.parse(req.body ?? '{}') as Record<string, unknown>;
    const next = { ...prefsOf(sidecar) };
    for (const key of ['preset', 'about_user', 'response_style', 'assistant_name']) {
      if (typeof given[key] === 'string') next[key] = given[key] as string;
    }
    next.assistant_name = (next.assistant_name ?? '').trim() || 'Orvell';
    savedPrefs.set(sidecar.origin, next);
    return { status: 200, body: { ...next, available_presets: PRESETS } };
  },
};

export function standInFor(req: StandInRequest): ((sidecar: Sidecar, req: StandInRequest) => Promise<StandInAnswer>) | undefined {
  return STAND_INS[`${req.method} ${req.pathname}`];
}
