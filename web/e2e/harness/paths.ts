// Where the end-to-end run finds the built page, the sidecar and its own output.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const REPO_DIR = path.resolve(WEB_DIR, '..');
/** The end-to-end build: the application and its test-only pages (vite.e2e.config.ts), its
 * outside addresses stubs here (web/.env.e2e). */
export const DIST_DIR = path.join(WEB_DIR, 'dist-e2e');

/** A build setting of the end-to-end build (web/.env.e2e). */
export function e2eBuildSetting(name: string): string {
  const text = fs.readFileSync(path.join(WEB_DIR, '.env.e2e'), 'utf8');
  const line = text.split('\n').find((l) => l.startsWith(`${name}=`));
  if (!line) throw new Error(`${name} is not set in web/.env.e2e`);
  return line.slice(name.length + 1).trim();
}

/** Where the end-to-end build looks for releases; each test's feed stub answers it. */
export const RELEASE_FEED_URL = e2eBuildSetting('VITE_RELEASE_FEED_URL');
/** Screenshots of failed tests land here. */
export const RESULTS_DIR = path.join(WEB_DIR, 'test-results');
/** Screenshots of every view, for a look by eye. */
export const VIEWS_DIR = path.join(RESULTS_DIR, 'views');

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
