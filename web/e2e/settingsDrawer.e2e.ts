// The settings drawer in a real browser against a real sidecar: a first start without
// accounts, the credential cards, a CSV import, the display settings, backups, remote access
// and pairing; screenshots of every group on the fixture desk. The broker is a stub on this
// machine; the shell's commands are the fake host's answers.

import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { TamselApp, launchBrowser, type AppOptions } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { startKeyring } from './harness/keyring';
import { REPO_DIR } from './harness/paths';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { startStub } from './harness/stubs';
import { captureViews, dropFocus } from './harness/views';

const KEY = 'e2e-settings-key';
const CSV_FIXTURE = path.join(REPO_DIR, 'tests/fixtures/csv/tastytrade_x5WX12345_2025.csv');

let browser: Browser;
let template: string;
const sidecars: Sidecar[] = [];
/** Other things a test started, stopped after its sidecars. */
const stops: Array<() => Promise<void>> = [];

beforeAll(async () => {
  template = makeTempDir('settings-template');
  const [b] = await Promise.all([launchBrowser(), buildFixtureDesk(template)]);
  browser = b;
});

afterEach(async () => {
  await Promise.all(sidecars.splice(0).map((s) => s.stop()));
  await Promise.all(stops.splice(0).map((stop) => stop()));
});

afterAll(async () => {
  await browser?.close();
});

async function deskSidecar(options: { empty?: boolean; env?: Record<string, string> } = {}): Promise<Sidecar> {
  const dataDir = makeTempDir('settings');
  if (!options.empty) fs.cpSync(template, dataDir, { recursive: true });
  const sidecar = await startSidecar({ dataDir, apiKey: KEY, env: options.env });
  sidecars.push(sidecar);
  return sidecar;
}

/** The shell's answers for the drawer's commands: a local database, remote access on. */
function answerShell(app: TamselApp, sidecar: Sidecar): void {
  app.respond('get_sync_status', () => ({ mode: 'local', path: '', icloud_available: false, db_exists: false }));
  app.respond('get_remote_access', () => ({ enabled: true, port: 8787 }));
  app.respond('get_pairing_info', () => ({ v: 1, scheme: 'http', lan: '192.168.1.20', ts: '', port: 8787, key: sidecar.apiKey }));
}

async function openApp(sidecar: Sidecar, options: Partial<AppOptions> = {}): Promise<TamselApp> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: KEY, ...options });
  answerShell(app, sidecar);
  return app;
}

const drawer = (page: Page) => page.getByRole('dialog', { name: 'Settings' });
const group = (page: Page, title: string) => drawer(page).getByRole('region', { name: title, exact: true });
const header = (page: Page, title: string) => drawer(page).getByRole('button', { name: title.toUpperCase(), exact: true });
const card = (page: Page, title: string) => group(page, 'Connections').getByRole('group', { name: title, exact: true });
const pairing = (page: Page) => page.getByRole('dialog', { name: 'Pair iOS Device' });

/** Opens the drawer, unless it is open, and in it the groups named. */
async function openDrawer(page: Page, ...groups: string[]): Promise<void> {
  if (!(await drawer(page).isVisible())) await page.getByRole('button', { name: 'SETTINGS' }).click();
  await expect.poll(() => drawer(page).isVisible()).toBe(true);
  for (const title of groups) {
    if (!(await group(page, title).isVisible())) await header(page, title).click();
  }
}

async function deskReady(page: Page): Promise<void> {
  await expect.poll(() => page.getByTestId(`account-${SYNCED_ACCOUNT}`).isVisible()).toBe(true);
}

describe('a first start without accounts', () => {
  it('opens the drawer on Connections with "Get started"; a refused broker shows the sidecar’s words', async () => {
    const tasty = await startStub(() => ({ status: 401, body: { error: 'invalid_grant', error_description: 'Grant revoked' } }));
    const sidecar = await deskSidecar({ empty: true, env: { TASTYTRADE_BASE_URL: tasty.origin } });
    const app = await openApp(sidecar);
    const page = app.main;
    await expect.poll(() => drawer(page).isVisible()).toBe(true);
    await expect.poll(() => group(page, 'Connections').isVisible()).toBe(true);
    expect(await drawer(page).getByText('Get started').isVisible()).toBe(true);

    const tastyCard = card(page, 'TastyTrade');
    await tastyCard.getByRole('button', { name: 'Configure' }).click();
    const save = tastyCard.getByRole('button', { name: 'Save & Verify' });
    await tastyCard.getByPlaceholder('OAuth2 client ID').fill('client');
    await tastyCard.getByPlaceholder('OAuth2 client secret').fill('secret');
    expect(await save.isDisabled()).toBe(true);
    await tastyCard.getByPlaceholder('OAuth2 refresh token').fill('refresh');
    expect(await save.isEnabled()).toBe(true);
    await save.click();
    await expect.poll(() => tastyCard.getByRole('alert').textContent(), { timeout: 30000 }).toMatch(/^TastyTrade validation failed: /);
    expect(tasty.requests.length).toBeGreaterThan(0);
    expect(await tastyCard.getByText('Connected').count()).toBe(0);
  });
});

describe('connections', () => {
  it('the Anthropic key is saved and removed, with its window events; the key never reaches local storage', async () => {
    // Saving a key needs a credential store: a private keyring of this test.
    const keyring = await startKeyring();
    stops.push(keyring.stop);
    const sidecar = await deskSidecar({ env: keyring.env });
    const app = await openApp(sidecar);
    const page = app.main;
    await deskReady(page);
    await page.evaluate(() => {
      const seen: unknown[] = [];
      (window as unknown as { __credentialEvents: unknown[] }).__credentialEvents = seen;
      for (const type of ['tamsel:credential-saved', 'tamsel:credential-removed']) {
        window.addEventListener(type, (e) => seen.push([type, (e as CustomEvent).detail]));
      }
    });
    await openDrawer(page, 'Connections');
    const row = card(page, 'Anthropic');
    await row.getByRole('button', { name: 'Configure' }).click();
    await row.getByPlaceholder('Paste key here…').fill('sk-ant-e2e-secret');
    await row.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => row.getByText('Saved', { exact: true }).isVisible()).toBe(true);

    const status = await fetch(`${sidecar.origin}/api/credentials/status`, { headers: { 'X-API-Key': KEY } }).then((r) => r.json());
    expect(status.ANTHROPIC_API_KEY).toBe(true);

    await row.getByRole('button', { name: 'Disconnect' }).click();
    await row.getByRole('button', { name: 'Confirm?' }).click();
    await expect.poll(() => row.getByText('Saved', { exact: true }).count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __credentialEvents: unknown[] }).__credentialEvents)).toEqual([
      ['tamsel:credential-saved', { key: 'ANTHROPIC_API_KEY' }],
      ['tamsel:credential-removed', { key: 'ANTHROPIC_API_KEY' }],
    ]);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(stored).not.toContain('sk-ant-e2e-secret');
  });

  it('a picked CSV goes into a portfolio made with "+ New portfolio…"; importing it again names the duplicates', async () => {
    const sidecar = await deskSidecar();
    const folder = makeTempDir('settings-csv');
    const csv = path.join(folder, 'tasty-2025.csv');
    fs.copyFileSync(CSV_FIXTURE, csv);
    const app = await openApp(sidecar);
    app.respond('plugin:dialog|open', () => csv);
    const page = app.main;
    await deskReady(page);
    await openDrawer(page, 'Connections');
    const section = group(page, 'Connections').getByRole('group', { name: 'Import Transaction History' });
    await section.getByRole('button', { name: 'File', exact: true }).click();
    await expect.poll(() => section.getByText('tasty-2025.csv').isVisible()).toBe(true);
    await section.getByPlaceholder('+ New portfolio…').fill('Old Tasty');
    await section.getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => section.getByRole('combobox', { name: 'Import into' }).locator('option:checked').textContent()).toBe('Old Tasty');
    await section.getByRole('button', { name: 'Confirm Import' }).click();
    await expect.poll(() => section.getByRole('status').first().textContent()).toMatch(/^✓ Old Tasty: [1-9]\d* imported/);
    expect(app.callsOf('plugin:dialog|open')[0]?.args).toEqual({ options: { directory: false, multiple: false } });

    await section.getByRole('button', { name: 'File', exact: true }).click();
    await section.getByRole('button', { name: 'Confirm Import' }).click();
    await expect.poll(() => section.getByRole('status').last().textContent()).toMatch(/^✓ Old Tasty: 0 imported \([1-9]\d* already in DB\)$/);
  });
});

describe('display', () => {
  it('themes, a low-contrast accent, the accent kept per theme, the TES reset and Reset to Defaults', async () => {
    const sidecar = await deskSidecar();
    const app = await openApp(sidecar);
    const page = app.main;
    await deskReady(page);
    const root = (name: string) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
    const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

    await openDrawer(page, 'Display');
    const display = group(page, 'Display');
    await display.getByRole('button', { name: 'Customize Colors' }).click();
    const accent = display.getByRole('group', { name: 'Accent', exact: true });
    await accent.getByLabel('Accent color').fill('#13131a');
    await expect.poll(() => accent.getByRole('img', { name: 'Low contrast' }).isVisible()).toBe(true);
    await accent.getByLabel('Accent color').fill('#ff0088');
    await expect.poll(() => accent.getByRole('img', { name: 'Low contrast' }).count()).toBe(0);
    expect(await root('--accent')).toBe('#ff0088');

    await display.getByRole('radio', { name: 'Midnight' }).click();
    expect(await theme()).toBe('midnight');
    expect(await root('--accent')).toBe('');
    await display.getByRole('radio', { name: 'Dark' }).click();
    expect(await theme()).toBe('dark');
    expect(await root('--accent')).toBe('#ff0088');

    await header(page, 'Trading').click();
    const tes = group(page, 'Trading').getByRole('slider', { name: 'TES Close Threshold' });
    await tes.fill('2.5');
    await expect.poll(() => group(page, 'Trading').getByTestId('TES Close Threshold value').textContent()).toBe('2.5');
    await tes.dblclick();
    await expect.poll(() => group(page, 'Trading').getByTestId('TES Close Threshold value').textContent()).toBe('1.5');

    await display.getByRole('radio', { name: 'Emerald' }).click();
    await display.getByRole('button', { name: /^Compact/ }).click();
    await drawer(page).getByRole('button', { name: 'Reset to Defaults', exact: true }).click();
    await drawer(page).getByRole('alertdialog', { name: 'Reset to Defaults' }).getByRole('button', { name: 'Reset' }).click();
    expect(await theme()).toBe('dark');
    await expect.poll(() => display.getByRole('button', { name: /^Normal/ }).getAttribute('aria-pressed')).toBe('true');
    expect(await root('--accent')).toBe('#ff0088');
    const overrides = await page.evaluate(() => JSON.parse(localStorage.getItem('color_overrides') ?? '{}'));
    expect(overrides).toEqual({ dark: { '--accent': '#ff0088' } });
  });
});

describe('storage and mobile', () => {
  it('Backup Now, the list with the manual backup, and the retention read back on reopening', async () => {
    const sidecar = await deskSidecar();
    const app = await openApp(sidecar);
    const page = app.main;
    await deskReady(page);
    await openDrawer(page, 'Storage');
    const storage = group(page, 'Storage');
    await storage.getByRole('button', { name: 'Backup Now' }).click();
    await expect.poll(() => storage.getByRole('button', { name: '✓ Backup saved' }).isVisible()).toBe(true);
    await storage.getByRole('button', { name: 'Restore' }).click();
    const list = storage.getByRole('list', { name: 'Backups' });
    await expect.poll(() => list.getByRole('listitem').first().textContent()).toContain('Manual');

    await storage.getByRole('button', { name: '14 days' }).click();
    await expect.poll(async () => (await fetch(`${sidecar.origin}/api/backup/keep-days`, { headers: { 'X-API-Key': KEY } }).then((r) => r.json())).keep_days).toBe(14);
    await page.reload();
    await deskReady(page);
    await openDrawer(page, 'Storage');
    await expect.poll(() => group(page, 'Storage').getByRole('button', { name: '14 days' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('a port of 80 keeps Apply inactive; pairing shows the code, and a paired device closes it', async () => {
    const sidecar = await deskSidecar();
    const app = await openApp(sidecar);
    const page = app.main;
    await deskReady(page);
    await openDrawer(page, 'Mobile');
    const mobile = group(page, 'Mobile');
    await expect.poll(() => mobile.getByRole('switch', { name: 'Remote Access' }).getAttribute('aria-checked')).toBe('true');
    await mobile.getByRole('spinbutton', { name: 'Port' }).fill('80');
    await expect.poll(() => mobile.getByText('1024–65535').isVisible()).toBe(true);
    expect(await mobile.getByRole('button', { name: 'Apply' }).isDisabled()).toBe(true);
    await mobile.getByRole('button', { name: 'Cancel' }).click();

    await mobile.getByRole('button', { name: 'Pair Device' }).click();
    const dialog = page.getByRole('dialog', { name: 'Pair iOS Device' });
    await expect.poll(() => dialog.getByRole('img', { name: 'Pairing code' }).isVisible()).toBe(true);
    await expect.poll(() => dialog.getByLabel('Seconds left').textContent()).toMatch(/^1[0-5]s$/);
    expect(await dialog.getByRole('group', { name: 'API Key' }).textContent()).not.toContain(KEY);

    const res = await fetch(`${sidecar.origin}/api/pair/complete`, { method: 'POST', headers: { 'X-API-Key': KEY } });
    expect(res.ok).toBe(true);
    await expect.poll(() => dialog.getByRole('status').textContent()).toBe('✓ Connected! Closing…');
    await expect.poll(() => dialog.count()).toBe(0);
  });
});

describe('assistant preferences', () => {
  it('a saved persona and name come back on the next opening', async () => {
    const sidecar = await deskSidecar();
    const app = await openApp(sidecar);
    const page = app.main;
    await deskReady(page);
    await openDrawer(page, 'Intelligence');
    const intel = group(page, 'Intelligence');
    const name = intel.getByRole('textbox', { name: 'Intelligence Name' });
    await expect.poll(() => name.inputValue()).toBe('Tamsel');
    await intel.getByRole('button', { name: 'Risk Officer' }).click();
    await name.fill('Ada');
    await intel.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => intel.getByRole('button', { name: '✓ Saved' }).isVisible()).toBe(true);
    await page.reload();
    await deskReady(page);
    await openDrawer(page, 'Intelligence');
    await expect.poll(() => group(page, 'Intelligence').getByRole('textbox', { name: 'Intelligence Name' }).inputValue()).toBe('Ada');
    expect(await group(page, 'Intelligence').getByRole('button', { name: 'Risk Officer' }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('views', () => {
  it('saves a screenshot of every group of the drawer and the pairing dialog', { timeout: 300000 }, async () => {
    const sidecar = await deskSidecar();
    const app = await openApp(sidecar);
    const page = app.main;
    await deskReady(page);
    // The groups open and close in the drawer of the same started page: one start per look.
    // Closing a group drops what was opened inside it, so a view closes its groups with the mouse
    // (a key press would ring the focused control) and the next opens its own.
    const close = (...groups: string[]) => async (p: Page) => {
      for (const title of groups) {
        await header(p, title).click();
        await expect.poll(() => group(p, title).count()).toBe(0);
      }
      await dropFocus(p);
    };
    await captureViews(page, deskReady, [
      {
        name: 'settings-connections',
        show: async (p) => {
          await openDrawer(p, 'Connections');
          await card(p, 'TastyTrade').getByRole('button', { name: 'Configure' }).click();
        },
        leave: close('Connections'),
      },
      {
        name: 'settings-intelligence',
        show: async (p) => {
          await openDrawer(p, 'Intelligence');
          await expect.poll(() => group(p, 'Intelligence').getByRole('button', { name: 'Risk Officer' }).isVisible()).toBe(true);
        },
        leave: close('Intelligence'),
      },
      { name: 'settings-trading', show: (p) => openDrawer(p, 'Trading') },
      {
        name: 'settings-trading-exit-formula',
        show: (p) => group(p, 'Trading').getByRole('region', { name: 'Exit Formula' }).scrollIntoViewIfNeeded(),
        leave: close('Trading'),
      },
      {
        name: 'settings-display',
        show: async (p) => {
          await openDrawer(p, 'Display');
          await group(p, 'Display').getByRole('button', { name: 'Customize Colors' }).click();
        },
        leave: close('Display'),
      },
      {
        name: 'settings-storage-sync-mobile',
        show: async (p) => {
          await openDrawer(p, 'Storage', 'Sync', 'Mobile');
          await group(p, 'Storage').getByRole('button', { name: 'Restore' }).click();
          await expect.poll(() => group(p, 'Storage').getByText(/backup\(s\) found|No backups found\./).isVisible()).toBe(true);
        },
        leave: close('Storage', 'Sync', 'Mobile'),
      },
      {
        name: 'settings-pairing-dialog',
        show: async (p) => {
          await openDrawer(p, 'Mobile');
          await group(p, 'Mobile').getByRole('button', { name: 'Pair Device' }).click();
          await expect.poll(() => pairing(p).getByRole('img', { name: 'Pairing code' }).isVisible()).toBe(true);
        },
        leave: async (p) => {
          await pairing(p).getByRole('button', { name: 'Close' }).click();
          await expect.poll(() => pairing(p).count()).toBe(0);
          await close('Mobile')(p);
        },
      },
      {
        name: 'settings-reset-confirmation',
        show: async (p) => {
          await openDrawer(p);
          await drawer(p).getByRole('button', { name: 'Reset to Defaults', exact: true }).click();
        },
      },
    ], { fresh: true });
  });
});
