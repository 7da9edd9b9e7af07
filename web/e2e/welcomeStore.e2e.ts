// The welcome card names the store the sidecar really keeps credentials in: the system keyring
// where a Secret Service answers, secrets.env where none does. Both cards are saved for a look.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TamselApp, launchBrowser } from './harness/app';
import { startKeyring, type Keyring } from './harness/keyring';
import { startSidecar, type Sidecar } from './harness/sidecar';
import { WINDOW_SIZES } from './harness/windowSizes';
import { saveView } from './harness/views';

let browser: Browser;
let keyring: Keyring;
let withKeyring: Sidecar;
let withoutKeyring: Sidecar;

beforeAll(async () => {
  [browser, keyring] = await Promise.all([launchBrowser(), startKeyring()]);
  [withKeyring, withoutKeyring] = await Promise.all([startSidecar({ env: keyring.env }), startSidecar()]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), withKeyring?.stop(), withoutKeyring?.stop()]);
  await keyring?.stop();
});

async function welcome(sidecar: Sidecar, size = WINDOW_SIZES[0]!, theme: 'dark' | 'light' = 'dark'): Promise<Page> {
  const app = await TamselApp.open(browser, {
    sidecar,
    firstRun: true,
    apiKey: '',
    localStorage: { orvell_settings: JSON.stringify({ theme }), tamsel_zoom: String(size.zoom) },
  });
  const page = app.main;
  await page.setViewportSize({ width: size.width, height: size.height });
  await expect.poll(() => page.getByRole('heading', { name: 'Welcome to Tamsel', exact: true }).isVisible()).toBe(true);
  return page;
}

const CASES = [
  { store: 'a keyring', sidecar: () => withKeyring, says: 'All credentials are stored in the system keyring and never leave your device.', not: 'secrets.env' },
  {
    store: 'no keyring',
    sidecar: () => withoutKeyring,
    says: "No system keyring is available: the desk's API key is kept in the file secrets.env in Tamsel's data folder, and broker and service keys cannot be saved until a keyring is.",
    not: 'stored in the system keyring',
  },
];

describe('the welcome card', () => {
  it.each(CASES)('with $store names where the credentials are', async ({ sidecar, says, not }) => {
    const page = await welcome(sidecar());
    await expect.poll(() => page.getByText(says, { exact: true }).isVisible()).toBe(true);
    expect(await page.locator('body').innerText()).not.toContain(not);
  });

  it.each(WINDOW_SIZES)('is saved at $name in both themes, with and without a keyring', { timeout: 120000 }, async (size) => {
    for (const theme of ['dark', 'light'] as const) {
      for (const [name, sidecar] of [['keyring', withKeyring], ['secrets-env', withoutKeyring]] as const) {
        const page = await welcome(sidecar, size, theme);
        await page.getByText(/never leave your device|cannot be saved until a keyring is/).waitFor();
        await saveView(page, `welcome-${name}-${size.name}`, { theme, zoom: size.zoom });
        await page.context().close();
      }
    }
  });
});
