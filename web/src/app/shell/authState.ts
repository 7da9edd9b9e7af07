// Which screen the root shows: the first run, the key prompt or the application.

import { sidecarOrigin } from '../../api/client';

export interface AuthState {
  signedIn: boolean;
  firstRun: boolean;
}

function storedKey(): string {
  try {
    return localStorage.getItem('api_key') ?? '';
  } catch {
    return '';
  }
}

/** Signed in with an injected or a stored key; a first run when the shell says so and no key is stored. */
export function initialAuthState(): AuthState {
  const injected = window.__ORVELL_API_KEY__;
  const stored = storedKey() !== '';
  return {
    signedIn: (typeof injected === 'string' && injected !== '') || stored,
    firstRun: window.__ORVELL_FIRST_RUN__ === true && !stored,
  };
}

/**
 * The sidecar refused the key: the stored one is dropped. In the desktop program (a port was
 * injected) the first run provisions a new key; in a plain browser the user enters one.
 */
export function authAfterRefusal(): AuthState {
  try {
    localStorage.removeItem('api_key');
  } catch {
    // Nothing stored to drop.
  }
  return { signedIn: false, firstRun: sidecarOrigin() !== '' };
}
