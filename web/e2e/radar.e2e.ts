// The Radar page on the fixture desk: the watch-list panel (create, rename, reorder, delete),
// the three screen views without Tradier, a covered-call run followed to its end, and a
// long-call run found running when the page opens and stopped from its dialog.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APP_ORIGIN, TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk } from './harness/desk';
import { SCREEN_LISTS_SQL, sidecarCall } from './harness/screenResults';
import { ScreenRunStandIns } from './harness/screenRuns';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { runSql } from './harness/sqlite';
import { after, startStub } from './harness/stubs';
import { LOOKS, lookStorage, saveView, type Look } from './viewShots';

interface ListRow {
  id: number;
  name: string;
  owner: string;
}

let browser: Browser;
let sidecar: Sidecar;
let tradierSidecar: Sidecar;

const call = sidecarCall;

const lists = (side: Sidecar = sidecar) => call<ListRow[]>(side, 'GET', '/watchlists');
const listId = async (owner: string, side: Sidecar = sidecar) => (await lists(side)).find((l) => l.owner === owner)!.id;

async function removeUserLists(): Promise<void> {
  for (const l of await lists()) if (l.owner === 'user') await call(sidecar, 'DELETE', `/watchlists/${l.id}`);
}

beforeAll(async () => {
  const dataDir = makeTempDir('radar');
  await buildFixtureDesk(dataDir);
  runSql(`${dataDir}/desk.db`, SCREEN_LISTS_SQL);
  // A desk with Tradier but no broker account yet; the Tradier stub answers slowly, so a real
  // long-call run stays running while the test looks at it.
  const tradierDir = makeTempDir('radar-tradier');
  const tradier = await startStub(after(30000, { status: 200, body: {} }));
  const [b, s, t] = await Promise.all([
    launchBrowser(),
    startSidecar({ dataDir, apiKey: 'radar-e2e-key' }),
    startSidecar({ dataDir: tradierDir, apiKey: 'radar-tradier-key', env: { TRADIER_TOKEN: 'radar-test-token', TRADIER_BASE_URL: tradier.origin } }),
  ]);
  [browser, sidecar, tradierSidecar] = [b, s, t];
  runSql(`${tradierDir}/desk.db`, SCREEN_LISTS_SQL);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop(), tradierSidecar?.stop()]);
});

interface Opened {
  app: TamselApp;
  page: Page;
  runs: ScreenRunStandIns;
}

/** The Radar page, with the run routes' stand-ins in place before it loads. */
async function openRadar(options: { side?: Sidecar; storage?: Record<string, string>; runs?: ScreenRunStandIns } = {}): Promise<Opened> {
  const side = options.side ?? sidecar;
  const app = await TamselApp.open(browser, { sidecar: side, apiKey: side.apiKey, path: '/help', localStorage: options.storage });
  const runs = options.runs ?? new ScreenRunStandIns(side);
  await runs.install(app);
  const page = app.main;
  await page.goto(`${APP_ORIGIN}/radar`);
  await page.getByRole('navigation', { name: 'Watch lists' }).getByText('Put Screen').waitFor();
  // A desk without accounts opens the settings drawer over the page by itself; these tests work on the page.
  const accounts = await call<unknown[]>(side, 'GET', '/accounts');
  if (accounts.length === 0) {
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await page.getByRole('button', { name: 'Close settings' }).click();
  }
  return { app, page, runs };
}

const panel = (page: Page) => page.getByRole('navigation', { name: 'Watch lists' });
const userRows = (page: Page) => panel(page).locator('[data-list-id]');
const selectedName = (page: Page) => panel(page).locator('[aria-selected="true"]').innerText();
const main = (page: Page) => page.getByTestId('radar-main');

describe('watch-list panel', () => {
  it('a new list is selected and stays so after a reload; a double click renames it', async () => {
    await removeUserLists();
    const { page } = await openRadar();
    await panel(page).getByRole('button', { name: '+ New List' }).click();
    const field = panel(page).getByPlaceholder('List name…');
    await field.fill('Tech');
    await field.press('Enter');
    await expect.poll(() => selectedName(page)).toContain('Tech');
    const stored = await page.evaluate(() => localStorage.getItem('watchlist_selected_id'));
    const made = (await lists()).find((l) => l.name === 'Tech')!;
    expect(stored).toBe(String(made.id));
    expect(await main(page).innerText()).toContain('No symbols yet — add one above');

    await page.reload();
    await expect.poll(() => selectedName(page)).toContain('Tech');

    await userRows(page).filter({ hasText: 'Tech' }).dblclick();
    const rename = panel(page).getByRole('textbox', { name: 'List name' });
    await rename.fill('Tech Giants');
    await rename.press('Enter');
    await expect.poll(async () => (await lists()).find((l) => l.id === made.id)?.name).toBe('Tech Giants');
    await expect.poll(() => selectedName(page)).toContain('Tech Giants');
  });

  it('dragging the third user list onto the first sends the new order, with the screens still above', async () => {
    await removeUserLists();
    const made: number[] = [];
    for (const name of ['Alpha', 'Beta', 'Gamma']) made.push((await call<{ id: number }>(sidecar, 'POST', '/watchlists', { name, color: '#3b82f6' })).id);
    const { page } = await openRadar();
    await expect.poll(() => userRows(page).count()).toBe(3);
    const reorder = page.waitForRequest((r) => r.url().endsWith('/api/watchlists/reorder') && r.method() === 'PATCH');
    const from = (await userRows(page).nth(2).boundingBox())!;
    const to = (await userRows(page).nth(0).boundingBox())!;
    await page.mouse.move(from.x + 60, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 60, from.y + from.height / 2 - 12, { steps: 3 });
    await page.mouse.move(to.x + 60, to.y + to.height / 2, { steps: 5 });
    await page.mouse.up();
    const sent = (await reorder).postDataJSON() as { order: number[] };
    expect(sent.order).toEqual([made[2], made[0], made[1]]);
    expect(await userRows(page).allInnerTexts()).toEqual([expect.stringContaining('Gamma'), expect.stringContaining('Alpha'), expect.stringContaining('Beta')]);
    const panelText = await panel(page).innerText();
    expect(panelText.indexOf('Long Call Screen')).toBeLessThan(panelText.indexOf('Gamma'));
    await page.reload();
    await expect.poll(() => userRows(page).allInnerTexts()).toEqual([
      expect.stringContaining('Gamma'),
      expect.stringContaining('Alpha'),
      expect.stringContaining('Beta'),
    ]);
  });

  it('"✕" asks before deleting; deleting the selected list selects the first other, a screen list', async () => {
    await removeUserLists();
    const tech = await call<{ id: number }>(sidecar, 'POST', '/watchlists', { name: 'Tech', color: '#22c55e' });
    const { page } = await openRadar({ storage: { watchlist_selected_id: String(tech.id) } });
    const row = userRows(page).filter({ hasText: 'Tech' });
    await row.hover();
    await row.getByTitle('Delete list').click();
    const confirm = page.getByRole('dialog');
    expect(await confirm.innerText()).toContain('Delete "Tech"?');
    expect(await confirm.innerText()).toContain('This will remove the list and all its symbols.');
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => selectedName(page)).toContain('Put Screen');
    expect((await lists()).some((l) => l.id === tech.id)).toBe(false);
  });
});

describe('screens without Tradier', () => {
  it('the put and long-call runs wait for Tradier; a covered-call run is followed to its end', async () => {
    const { page, runs } = await openRadar({ storage: { watchlist_selected_id: String(await listId('brask')) } });
    const runButton = page.getByRole('button', { name: '↻ Run Scan' });
    expect(await runButton.isDisabled()).toBe(true);
    expect(await main(page).innerText()).toContain('Tradier API required');

    await panel(page).getByText('Long Call Screen').click();
    await expect.poll(() => main(page).innerText()).toContain('Deep ITM LEAPS calls');
    expect(await runButton.isDisabled()).toBe(true);
    expect(await main(page).innerText()).toContain('to run the Long Call Screen.');

    await panel(page).getByText('Covered Call Screen').click();
    await expect.poll(() => main(page).innerText()).toContain('Top covered call candidates');
    expect(await runButton.isDisabled()).toBe(false);
    expect(await main(page).innerText()).not.toContain('Tradier API required');
    await runButton.click();
    const confirm = page.getByRole('dialog', { name: '' }).filter({ hasText: 'Run Covered Call Screen — Owned?' });
    await confirm.getByText('Parameters', { exact: true }).click();
    await confirm.getByLabel('DTE Max').fill('30');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('cc_owned_params') ?? 'null') as Record<string, unknown> | null);
    expect(stored).toMatchObject({ dte_max: 30, dte_min: 14 });
    expect(await confirm.getByTestId('param-section-title').innerText()).toBe('Parameters •');
    await confirm.getByRole('button', { name: 'Run Scan' }).click();

    const indicator = page.getByRole('button', { name: /^Running — \d+s$/ });
    await indicator.waitFor();
    expect(runs.run('zilo/radar').starts).toEqual([{ mode: 'owned', overrides: expect.objectContaining({ dte_max: 30 }) }]);
    runs.print('zilo/radar', '[10:00:00] Covered Call Screener — mode: owned', '[10:00:01] 2 eligible position(s): AAPL, PLTR', '   [1/2] AAPL  100 shares ...');
    await indicator.click();
    const modal = page.getByRole('dialog', { name: 'Covered Call Screen Running' });
    await expect.poll(() => modal.getByTestId('run-progress-log').innerText(), { timeout: 15000 }).toContain('2 eligible position(s)');
    expect(await modal.getByTestId('run-progress-percent').innerText()).toBe('53%');
    await saveView(page, 'radar-covered-call-progress', LOOKS[0]!);

    runs.finish('zilo/radar', '[10:01:10] Done: 2/2 positions had candidates, 10 total options, 3 passed filter.');
    const done = page.getByRole('dialog', { name: 'Covered Call Screen Complete' });
    await done.waitFor({ timeout: 15000 });
    expect(await done.getByTestId('run-progress-percent').innerText()).toBe('100%');
    expect(await done.getByRole('button', { name: 'Stop' }).count()).toBe(0);
    await done.getByRole('button', { name: 'Hide' }).click();
    await runButton.waitFor();
    expect(await page.getByTestId('last-run').innerText()).toBe('Last run just now');
  });
});

describe('screens with Tradier', () => {
  it('a long-call run started before the page opens shows as running at once; Stop ends it without reloading the results', async () => {
    const runs = new ScreenRunStandIns(tradierSidecar);
    const lc = await listId('zilo_lc', tradierSidecar);
    expect(await runs.startOutsidePage('zilo/long-call', { overrides: { price_max: 60 } })).toEqual({ status: 'started' });
    const { page } = await openRadar({ side: tradierSidecar, runs, storage: { watchlist_selected_id: String(lc) } });
    const resultLoads: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname === '/api/zilo/long-call') resultLoads.push(r.url());
    });
    const indicator = page.getByRole('button', { name: /^Running — \d+s$/ });
    await indicator.waitFor();
    expect(await indicator.getAttribute('title')).toBe('View Long Call Screen progress');
    expect(await main(page).innerText()).not.toContain('Tradier API required');
    expect(await page.getByTestId('radar-no-broker').count()).toBe(1);
    await indicator.click();
    const modal = page.getByRole('dialog', { name: 'Long Call Screen Running' });
    await modal.getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: '↻ Run Scan' }).waitFor();
    expect(await modal.count()).toBe(0);
    expect(runs.run('zilo/long-call').stops).toBe(1);
    // Another poll period passes: nothing reloads the results.
    await page.waitForTimeout(5500);
    expect(resultLoads).toEqual([]);
  });
});

describe('views', () => {
  async function shoot(look: Look) {
    await removeUserLists();
    const user = await call<{ id: number }>(sidecar, 'POST', '/watchlists', { name: 'Dividend Growers', color: '#f59e0b' });
    await call(sidecar, 'POST', `/watchlists/${user.id}/items`, { symbol: 'KO', notes: 'Add under 58' });
    const ids = { put: await listId('brask'), cc: await listId('zilo'), lc: await listId('zilo_lc') };
    const { page } = await openRadar({ storage: { ...lookStorage(look), watchlist_selected_id: String(ids.put) } });
    await saveView(page, 'radar-put-screen', look);
    await panel(page).getByText('Covered Call Screen').click();
    await page.getByRole('button', { name: '↻ Run Scan' }).click();
    await page.getByRole('dialog').getByText('Parameters', { exact: true }).click();
    await saveView(page, 'radar-covered-call-confirm', look);
    await page.keyboard.press('Escape');
    await page.mouse.click(700, 800);
    await panel(page).getByText('Long Call Screen').click();
    await saveView(page, 'radar-long-call', look);
    await panel(page).getByText('Dividend Growers').click();
    await userRows(page).first().hover();
    await saveView(page, 'radar-user-list', look);
    await panel(page).getByText('Close Candidates').click();
    await saveView(page, 'radar-close-candidates', look);
  }

  it.each(LOOKS)('the radar views ($theme, zoom $zoom)', async (look) => {
    await shoot(look);
  });

  it.each(LOOKS)('the long-call view on a desk without a broker ($theme, zoom $zoom)', async (look) => {
    const { page } = await openRadar({ side: tradierSidecar, storage: { ...lookStorage(look), watchlist_selected_id: String(await listId('zilo_lc', tradierSidecar)) } });
    await page.getByTestId('radar-no-broker').waitFor();
    await saveView(page, 'radar-no-broker', look);
  });
});
