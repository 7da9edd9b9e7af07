// Scripted screen results: the result routes (GET /api/brask/recommendations, /api/zilo/radar,
// /api/zilo/long-call) answer the rows a test gives, so a page test can show any mix of
// groups, scores and sources. The sidecar's result routes are tested beside the sidecar.

import type { TamselApp } from './app';
import type { Sidecar } from './sidecar';

export interface ScreenResults {
  recommendations?: unknown[];
  /** Covered-call rows by mode. */
  radar?: Record<string, unknown[]>;
  longCall?: unknown[];
}

export async function standInScreenResults(app: TamselApp, sidecar: Sidecar, results: ScreenResults): Promise<void> {
  const answerFor = (url: URL): unknown[] | null => {
    if (url.pathname === '/api/brask/recommendations') return results.recommendations ?? [];
    if (url.pathname === '/api/zilo/radar') return results.radar?.[url.searchParams.get('mode') ?? 'owned'] ?? [];
    if (url.pathname === '/api/zilo/long-call') return results.longCall ?? [];
    return null;
  };
  await app.context.route(
    (url) => url.origin === sidecar.origin && answerFor(url) !== null,
    async (route) => {
      const request = route.request();
      if (request.method() !== 'GET') return route.continue();
      try {
        const origin = request.headers().origin;
        await route.fulfill({
          status: 200,
          headers: { 'Content-Type': 'application/json', ...(origin ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : {}) },
          body: JSON.stringify(answerFor(new URL(request.url()))),
        });
      } catch {
        // The page closed while the answer was on its way.
      }
    },
  );
}

/** The screens' own lists where the desk lacks them (their result routes make them on first use). */
export const SCREEN_LISTS_SQL = [
  ['Covered Call Screen', 'zilo'],
  ['Long Call Screen', 'zilo_lc'],
]
  .map(([name, owner]) => `INSERT INTO watchlists (name, owner, is_permanent) SELECT '${name}', '${owner}', 1 WHERE NOT EXISTS (SELECT 1 FROM watchlists WHERE owner = '${owner}');`)
  .join('\n');

/** A JSON call to the sidecar's API with its key, as another client of it would make; throws on a failure status. */
export async function sidecarCall<T>(side: Sidecar, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${side.origin}/api${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', 'X-API-Key': side.apiKey },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  return (await res.json()) as T;
}
