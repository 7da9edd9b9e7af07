// First run: the page asks the local sidecar for its key (a loopback-only route that needs
// none) and hands it to the shell, which keeps it for the next start.

import { adoptApiKey, DEFAULT_TIMEOUT_MS, sidecarOrigin } from '../../api/client';
import { invoke } from '../../host';

export const INIT_FAILED_TEXT = 'Could not initialize. Please restart and try again.';
export const UNREACHABLE_TEXT = 'Could not reach the local API server. Make sure it started correctly.';

/** The settings drawer opens on this group after the first run. */
export const EXPANDED_GROUPS_KEY = 'settings.expandedGroups';

export type SetupInitResult = { ok: true; apiKey: string } | { ok: false; error: string };

async function bodyOf(res: Response): Promise<Record<string, unknown> | null> {
  try {
    const body: unknown = await res.json();
    return body !== null && typeof body === 'object' ? (body as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** POST /api/setup/init without a key header; the error texts are the screen's. */
export async function requestSetupInit(timeoutMs = DEFAULT_TIMEOUT_MS): Promise<SetupInitResult> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let res: Response;
  try {
    res = await fetch(`${sidecarOrigin()}/api/setup/init`, { method: 'POST', signal: controller.signal });
  } catch {
    clearTimeout(timer);
    return { ok: false, error: UNREACHABLE_TEXT };
  }
  try {
    const body = await bodyOf(res);
    if (!res.ok) {
      const detail = body?.detail;
      return { ok: false, error: typeof detail === 'string' && detail !== '' ? detail : INIT_FAILED_TEXT };
    }
    // An answer without a usable key would leave the page unable to sign in.
    const key = body?.api_key;
    return typeof key === 'string' && key !== '' ? { ok: true, apiKey: key } : { ok: false, error: INIT_FAILED_TEXT };
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Where the sidecar keeps credentials, by the name its platform gives the store ("macOS
 * Keychain", "the system keyring"): `credential_store` of GET /api/setup/status, asked
 * without a key like setup/init. null when the sidecar cannot say.
 */
export async function requestCredentialStoreName(signal?: AbortSignal): Promise<string | null> {
  try {
    const res = await fetch(`${sidecarOrigin()}/api/setup/status`, { signal });
    if (!res.ok) return null;
    const name = (await bodyOf(res))?.credential_store;
    return typeof name === 'string' && name.trim() !== '' ? name.trim() : null;
  } catch {
    return null;
  }
}

/**
 * The first-run footnote for a store name: a bare name ("macOS Keychain") becomes "your …"; a
 * file (where no keyring is available only the API key has a place, `secrets.env`) is named as
 * a file, never as a keyring.
 */
export function credentialsFootnote(storeName: string): string {
  if (/\.env$/i.test(storeName)) return `No system keyring is available: the desk's API key is kept in the file ${storeName} in Tamsel's data folder, and broker and service keys cannot be saved until a keyring is.`;
  const place = /^the\s/i.test(storeName) ? storeName : `your ${storeName}`;
  return `All credentials are stored in ${place} and never leave your device.`;
}

/** Makes the new key the page's, gives it to the shell and points the settings drawer at Connections. */
export function completeFirstRun(apiKey: string): void {
  adoptApiKey(apiKey);
  invoke('store_api_key', { key: apiKey }).catch(() => {});
  try {
    localStorage.setItem(EXPANDED_GROUPS_KEY, JSON.stringify({ Connections: true }));
  } catch {
    // Only where the drawer opens is lost.
  }
}
