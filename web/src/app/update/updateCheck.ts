// Whether a newer release of the desktop program is published: the release feed's latest
// version against the version the shell reports.

import { invoke } from '../../host';

/** The feed's address, a setting of the build (web/.env). */
export const RELEASE_FEED_URL: string = import.meta.env.VITE_RELEASE_FEED_URL ?? '';

export const SKIPPED_VERSION_KEY = 'tamsel:update_skipped_version';

/** A feed that does not answer within this long counts as a failed check. */
const FEED_TIMEOUT_MS = 15000;

export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string;
  /** The release page; "" when the feed gave no web address. */
  releaseUrl: string;
  releaseNotes: string;
  publishedAt: string;
  hasUpdate: boolean;
}

/** Three whole-number parts: the text up to its first "-", split at ".", padded with 0. */
export function versionParts(version: string): [number, number, number] {
  const parts = (version.split('-')[0] ?? '').split('.').map((p) => {
    const n = Number.parseInt(p, 10);
    return Number.isNaN(n) ? 0 : n;
  });
  return [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0];
}

/** True when `latest` is a higher version than `current` (by the first three parts). */
export function isNewerVersion(latest: string, current: string): boolean {
  const a = versionParts(latest);
  const b = versionParts(current);
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return (a[i] ?? 0) > (b[i] ?? 0);
  }
  return false;
}

/**
 * Only a web page may be handed to the shell to open: the address comes from outside, and the
 * shell opens whatever it is given.
 */
export function webAddress(value: unknown): string {
  if (typeof value !== 'string') return '';
  try {
    const url = new URL(value);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : '';
  } catch {
    return '';
  }
}

async function currentVersion(): Promise<string> {
  try {
    const v = await invoke<unknown>('plugin:app|version');
    return typeof v === 'string' && v.trim() !== '' ? v.trim() : '0.0.0';
  } catch {
    return '0.0.0';
  }
}

async function fetchRelease(feedUrl: string, force: boolean): Promise<Record<string, unknown>> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), FEED_TIMEOUT_MS);
  let res: Response;
  try {
    res = await fetch(feedUrl, {
      headers: { Accept: 'application/json' },
      signal: controller.signal,
      ...(force ? { cache: 'no-store' as const } : {}),
    });
  } catch {
    clearTimeout(timer);
    throw new Error(controller.signal.aborted ? 'The release feed did not answer' : 'Could not reach the release feed');
  }
  try {
    if (!res.ok) throw new Error(`Update check failed: ${res.status}`);
    const body: unknown = await res.json().catch(() => null);
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
      throw new Error('The release feed sent no release');
    }
    return body as Record<string, unknown>;
  } finally {
    clearTimeout(timer);
  }
}

export interface CheckOptions {
  /** Asked for by the user: past any cached answer. */
  force?: boolean;
  feedUrl?: string;
}

/** Reads the release feed and compares; a refused answer fails with "Update check failed: <status>". */
export async function checkForUpdates(options: CheckOptions = {}): Promise<UpdateCheckResult> {
  const feedUrl = options.feedUrl ?? RELEASE_FEED_URL;
  if (!feedUrl) throw new Error('No release feed is configured');
  const [release, current] = await Promise.all([fetchRelease(feedUrl, options.force ?? false), currentVersion()]);
  const tag = typeof release.tag_name === 'string' ? release.tag_name.trim() : '';
  if (tag === '') throw new Error('The release feed sent no version');
  const latest = tag.replace(/^v/, '');
  return {
    currentVersion: current,
    latestVersion: latest,
    releaseUrl: webAddress(release.html_url),
    releaseNotes: typeof release.body === 'string' ? release.body : '',
    publishedAt: typeof release.published_at === 'string' ? release.published_at : '',
    hasUpdate: isNewerVersion(latest, current),
  };
}

export function skippedVersion(): string | null {
  try {
    return localStorage.getItem(SKIPPED_VERSION_KEY);
  } catch {
    return null;
  }
}

export function skipVersion(version: string): void {
  try {
    localStorage.setItem(SKIPPED_VERSION_KEY, version);
  } catch {
    // Not remembered: the banner comes back at the next start.
  }
}
