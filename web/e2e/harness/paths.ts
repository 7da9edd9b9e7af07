// Where the end-to-end run finds the built page, the sidecar and its own output.

import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const REPO_DIR = path.resolve(WEB_DIR, '..');
/** The end-to-end build: the application and its test-only pages (vite.e2e.config.ts). */
export const DIST_DIR = path.join(WEB_DIR, 'dist-e2e');
/** Screenshots of failed tests land here. */
export const RESULTS_DIR = path.join(WEB_DIR, 'test-results');

/** The sidecar under test: `ORVELL_API_BIN`, else the sanitizer build of `make test`. */
export function sidecarBinary(): string {
  const override = process.env.ORVELL_API_BIN;
  return override && override.trim() !== '' ? path.resolve(override) : path.join(REPO_DIR, 'build/test/sidecar/orvell-api');
}

/** Debian's Chromium; `CHROMIUM_BIN` overrides it. */
export function chromiumBinary(): string {
  const override = process.env.CHROMIUM_BIN;
  return override && override.trim() !== '' ? override : '/usr/bin/chromium';
}
