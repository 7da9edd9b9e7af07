// The credential status the drawer shows: one flag per credential key and the two environment
// values, as GET /api/credentials/status answers them, patched locally after each change.

export type CredentialStatus = Record<string, boolean | string>;

export type PatchStatus = (changes: CredentialStatus) => void;

export function isSet(status: CredentialStatus, key: string): boolean {
  return status[key] === true;
}

export function envValue(status: CredentialStatus, key: string, fallback: string): string {
  const value = status[key];
  return typeof value === 'string' && value !== '' ? value : fallback;
}

/** Only the members with a flag or a text: an answer of another shape gives an empty status. */
export function asCredentialStatus(value: unknown): CredentialStatus {
  const out: CredentialStatus = {};
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [key, v] of Object.entries(value)) {
    if (typeof v === 'boolean' || typeof v === 'string') out[key] = v;
  }
  return out;
}
