// The screens' side of a desk: the lists they own, and calls to the sidecar's API as another
// client of it makes them (to start runs, read their logs and see their results).

import type { Sidecar } from './sidecar';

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
