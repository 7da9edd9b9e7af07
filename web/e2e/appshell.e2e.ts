// The app shell in a real browser against a real sidecar: first run, a refused key, the page
// error boundary, error reporting, zoom, and the windows of the desktop program.

import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { afterAnswers, TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';

let browser: Browser;
let sidecar: Sidecar;

beforeAll(async () => {
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar()]);
  expect(sidecar.apiKey).toMatch(/^[A-Za-z0-9_-]{43}$/);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

const heading = (page: Page, name: string) => page.getByRole('heading', { name, exact: true });

async function storage(page: Page, key: string): Promise<string | null> {
  return page.evaluate((k) => localStorage.getItem(k), key);
}

/** Waits for the page's next account-list answer; its status tells whether the key is accepted. */
function nextAccountsAnswer(page: Page) {
  return page.waitForResponse((r) => new URL(r.url()).pathname === '/api/accounts' && r.request().method() === 'GET');
}

describe('first run', () => {
  it('provisions the key from the sidecar, hands it to the shell and enters the app without a reload', async () => {
    const app = await TamselApp.open(browser, { sidecar, firstRun: true, apiKey: '' });
    const page = app.main;
    await expect.poll(() => heading(page, 'Welcome to Tamsel').isVisible()).toBe(true);
    // The sidecar names where the credentials are kept: with no Secret Service to reach (this
    // sidecar has none), the file, never a keyring.
    const footnote = page.getByText("No system keyring is available: the desk's API key is kept in the file secrets.env in Tamsel's data folder, and broker and service keys cannot be saved until a keyring is.");
    await expect.poll(() => footnote.isVisible()).toBe(true);
    await page.evaluate(() => {
      (window as unknown as { __sameDocument: boolean }).__sameDocument = true;
    });

    const accounts = nextAccountsAnswer(page);
    await page.getByRole('button', { name: 'Next →' }).click();
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    expect(new URL(page.url()).pathname).toBe('/dashboard');
    expect(await page.evaluate(() => (window as unknown as { __sameDocument?: boolean }).__sameDocument)).toBe(true);

    expect(app.callsOf('store_api_key').map((c) => c.args)).toEqual([{ key: sidecar.apiKey }]);
    expect(await storage(page, 'api_key')).toBe(sidecar.apiKey);
    expect(JSON.parse((await storage(page, 'settings.expandedGroups')) ?? 'null')).toEqual({ Connections: true });
    // The application's requests now carry the provisioned key.
    expect((await accounts).status()).toBe(200);
  });

  it('draws the brand name in its own face, shipped with the page', async () => {
    const app = await TamselApp.open(browser, { sidecar, firstRun: true, apiKey: '' });
    const page = app.main;
    await expect.poll(() => heading(page, 'Welcome to Tamsel').isVisible()).toBe(true);
    const faces = await page.evaluate(async () => {
      try {
        const loaded = await document.fonts.load('700 24px "Exo 2"', 'Tamsel');
        return loaded.map((f) => `${f.family} ${f.weight} ${f.status}`);
      } catch (e) {
        return [String(e)];
      }
    });
    expect(faces).toEqual(['Exo 2 700 loaded']);
    const fontFiles = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((r) => r.name)
        .filter((url) => url.endsWith('.woff2')),
    );
    expect(fontFiles.length).toBeGreaterThan(0);
    for (const url of fontFiles) expect(url.startsWith(`${new URL(page.url()).origin}/assets/`)).toBe(true);
  });

  it('in the desktop program, a refused key leads back to the first run, which then signs the page in', async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: 'not-the-key', firstRun: false });
    const page = app.main;
    await expect.poll(() => heading(page, 'Welcome to Tamsel').isVisible()).toBe(true);

    // Requests still in flight with the refused key may answer 401 after the click; every one
    // sent with the provisioned key must pass.
    const accounts = page.waitForResponse(
      (r) =>
        new URL(r.url()).pathname === '/api/accounts' &&
        r.request().method() === 'GET' &&
        r.request().headers()['x-api-key'] === sidecar.apiKey,
    );
    const refusedWithNewKey: string[] = [];
    page.on('response', (r) => {
      if (r.status() === 401 && r.request().headers()['x-api-key'] === sidecar.apiKey) refusedWithNewKey.push(r.url());
    });
    await page.getByRole('button', { name: 'Next →' }).click();
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    expect((await accounts).status()).toBe(200);
    expect(app.callsOf('store_api_key').map((c) => c.args)).toEqual([{ key: sidecar.apiKey }]);
    // Still signed in once every request sent with the refused key has had its answer: no
    // refusal sent the page back.
    await afterAnswers(page, app.requests.filter((r) => r.headers()['x-api-key'] === 'not-the-key'));
    expect(await heading(page, 'Welcome to Tamsel').count()).toBe(0);
    expect(refusedWithNewKey).toEqual([]);
  });

  it('in a plain browser, a refused stored key leads to the key prompt, which takes only a valid key', async () => {
    const app = await TamselApp.open(browser, {
      sidecar,
      injectPort: false,
      apiKey: '',
      localStorage: { api_key: 'not-the-key' },
    });
    const page = app.main;
    await expect.poll(() => page.getByText('Enter your API key to continue').isVisible()).toBe(true);
    expect(await storage(page, 'api_key')).toBeNull();

    const field = page.getByPlaceholder('API key');
    const unlock = page.getByRole('button', { name: 'Unlock' });
    expect(await unlock.isDisabled()).toBe(true);
    await field.fill('still-not-the-key');
    await unlock.click();
    await expect.poll(() => page.getByText(/^Invalid API key — /).isVisible()).toBe(true);

    await field.fill(`  ${sidecar.apiKey}  `);
    await unlock.click();
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    expect(await storage(page, 'api_key')).toBe(sidecar.apiKey);
  });
});

describe('errors', () => {
  it('a page that fails shows its error boundary, logs through the shell, and recovers on Retry', async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey });
    const page = app.main;
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    // A desk without accounts opens the settings drawer by itself; this test works on the page.
    await expect.poll(() => page.getByRole('dialog', { name: 'Settings' }).isVisible()).toBe(true);
    await page.getByRole('button', { name: 'Close settings' }).click();

    // The Help page's code cannot be loaded: its render fails.
    const helpChunk = /\/assets\/Help-[^/]*\.js$/;
    await app.context.route(helpChunk, (route) => route.abort('failed'));
    await app.shellEmit('menu-navigate', '/help');
    await expect.poll(() => page.getByText('Help failed to render').isVisible()).toBe(true);
    await expect.poll(() => app.callsOf('log_frontend_error').length).toBe(1);
    const [logged] = app.callsOf('log_frontend_error');
    expect(String(logged?.args.message)).toMatch(/^\[Help\] render error: /);

    // The rest of the window keeps working.
    await app.shellEmit('menu-navigate', '/dashboard');
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    await app.shellEmit('menu-navigate', '/help');
    await expect.poll(() => page.getByText('Help failed to render').isVisible()).toBe(true);

    await app.context.unroute(helpChunk);
    await page.getByRole('button', { name: 'Retry' }).click();
    // Help opens on its first article.
    await expect.poll(() => heading(page, 'Welcome to Tamsel').isVisible()).toBe(true);
  });

  it('uncaught errors and unhandled rejections go to the front-end log', async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey });
    const page = app.main;
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error('boom from a timer');
      });
      void Promise.reject(new Error('nobody waited'));
    });
    await expect.poll(() => app.callsOf('log_frontend_error').length).toBe(2);
    const messages = app.callsOf('log_frontend_error').map((c) => c.args);
    expect(messages).toContainEqual({ message: 'Unhandled rejection: nobody waited', stack: expect.stringContaining('nobody waited') });
    expect(messages).toContainEqual({ message: expect.stringContaining('boom from a timer'), stack: expect.stringContaining('boom') });
  });
});

describe('zoom', () => {
  const zoomOf = (page: Page) => page.evaluate(() => document.documentElement.style.zoom);

  it('steps with Ctrl and the menu, clamps at 0.5 and 1.5, and persists', async () => {
    const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey });
    const page = app.main;
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    expect(await zoomOf(page)).toBe('1');

    for (let i = 0; i < 7; i++) await page.keyboard.press('Control+Equal');
    expect(await zoomOf(page)).toBe('1.5');
    expect(await storage(page, 'tamsel_zoom')).toBe('1.5');

    await page.reload();
    await expect.poll(() => heading(page, 'Dashboard').isVisible()).toBe(true);
    expect(await zoomOf(page)).toBe('1.5');

    for (let i = 0; i < 12; i++) await page.keyboard.press('Control+Minus');
    expect(await zoomOf(page)).toBe('0.5');
    await app.shellEmit('menu-zoom-in', null);
    await expect.poll(() => zoomOf(page)).toBe('0.6');
    await page.keyboard.press('Control+0');
    expect(await zoomOf(page)).toBe('1');
    expect(await storage(page, 'tamsel_zoom')).toBe('1');

    await page.mouse.move(700, 400);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await expect.poll(() => zoomOf(page)).toBe('1.25');
  });
});

describe('windows', () => {
  let deskSidecar: Sidecar;

  beforeAll(async () => {
    const dataDir = makeTempDir('windows');
    await buildFixtureDesk(dataDir);
    deskSidecar = await startSidecar({ dataDir: path.resolve(dataDir) });
  });

  afterAll(async () => {
    await deskSidecar?.stop();
  });

  it('the main window lands on the dashboard; a popout on its own route, pulling the shared selections', async () => {
    const app = await TamselApp.open(browser, { sidecar: deskSidecar, apiKey: deskSidecar.apiKey });
    const main = app.main;
    await expect.poll(() => heading(main, 'Dashboard').isVisible()).toBe(true);
    expect(new URL(main.url()).pathname).toBe('/dashboard');
    // The main window selects the first account of the desk and tells the other windows.
    await expect
      .poll(() => app.emits.filter((e) => e.event === 'sidebar-sync' && e.label === 'main').map((e) => e.payload))
      .toContainEqual({ key: 'account', value: SYNCED_ACCOUNT, from: 'main' });

    // The page's popout button asks the shell, which opens the window.
    await main.evaluate(() => window.__TAMSEL_HOST__?.invoke('open_popout', { label: 'popout-radar', title: 'Radar' }));
    const popout = app.windows.get('popout-radar');
    expect(popout).toBeDefined();
    await expect.poll(() => heading(popout!, 'Radar').isVisible()).toBe(true);
    expect(new URL(popout!.url()).pathname).toBe('/radar');

    // Its one sync request is answered by the main window with all four selections.
    expect(app.emits.filter((e) => e.event === 'sidebar-sync-request')).toEqual([
      { label: 'popout-radar', event: 'sidebar-sync-request', payload: { from: 'popout-radar' } },
    ]);
    await expect
      .poll(() => {
        const answered = app.emits.filter((e) => e.event === 'sidebar-sync' && e.label === 'main');
        return new Set(answered.map((e) => (e.payload as { key: string }).key)).size;
      })
      .toBe(4);
  });
});
