// The sidebar, the sync modal and the update banner in a real browser against a real sidecar
// on the fixture desk; the broker and the release feed are stubs on this machine.

import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page, Request } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { afterAnswers, TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, IMPORTED_ACCOUNT, SYNCED_ACCOUNT } from './harness/desk';
import { RELEASE_FEED_URL } from './harness/paths';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { runSql } from './harness/sqlite';
import { after, startStub, type Stub } from './harness/stubs';
import { captureViews, dropFocus } from './harness/views';

const KEY = 'e2e-sidebar-key';
/** A second broker account, so that one syncs while the other waits. */
const SECOND_ACCOUNT = '5WT77001';

let browser: Browser;
let template: string;
const sidecars: Sidecar[] = [];

beforeAll(async () => {
  template = makeTempDir('sidebar-template');
  const [b] = await Promise.all([launchBrowser(), buildFixtureDesk(template)]);
  browser = b;
  const added = new Date(Date.now() - 100 * 86400000).toISOString().slice(0, 10);
  runSql(
    path.join(template, 'desk.db'),
    `INSERT INTO accounts (account_number, label, is_ira, is_lta, tracked, added_at, broker, is_user_created)
     VALUES ('${SECOND_ACCOUNT}', 'Roth IRA', 1, 0, 1, '${added} 12:00:00', 'tastytrade', 0);`,
  );
});

afterEach(async () => {
  await Promise.all(sidecars.splice(0).map((s) => s.stop()));
});

afterAll(async () => {
  await browser?.close();
});

/** A sidecar of this test on its own copy of the fixture desk. */
async function deskSidecar(env: Record<string, string> = {}, prepare?: (dataDir: string) => void): Promise<Sidecar> {
  const dataDir = makeTempDir('sidebar');
  fs.cpSync(template, dataDir, { recursive: true });
  prepare?.(dataDir);
  const sidecar = await startSidecar({ dataDir, apiKey: KEY, env });
  sidecars.push(sidecar);
  return sidecar;
}

const sidebar = (page: Page) => page.getByRole('complementary', { name: 'Sidebar' });
const region = (page: Page, name: string) => sidebar(page).getByRole('region', { name, exact: true });
const accountRow = (page: Page, number: string) => page.getByTestId(`account-${number}`);

async function ready(page: Page): Promise<void> {
  await expect.poll(() => accountRow(page, SYNCED_ACCOUNT).isVisible()).toBe(true);
}

async function open(sidecar: Sidecar, options: Partial<Parameters<typeof TamselApp.open>[1]> = {}): Promise<TamselApp> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: KEY, ...options });
  await ready(app.main);
  return app;
}

const current = (page: Page) => page.locator('[data-testid^="account-"][aria-current="true"]').getAttribute('data-testid');

async function sidecarJson<T>(sidecar: Sidecar, pathname: string, init: RequestInit = {}): Promise<T> {
  const res = await fetch(`${sidecar.origin}/api${pathname}`, {
    ...init,
    headers: { 'X-API-Key': KEY, 'Content-Type': 'application/json', ...init.headers },
  });
  return (await res.json()) as T;
}

describe('sync', () => {
  let tasty: Stub;

  it('an account’s ↻ starts its sync, which ends with the broker’s failure as a warning', async () => {
    // The broker refuses its calls after 3 s, and not before the test has seen the sync under way.
    let letFail: () => void = () => {};
    const released = new Promise<void>((resolve) => {
      letFail = resolve;
    });
    const refuse = after(3000, { status: 500, body: { error: { message: 'stub is down' } } });
    tasty = await startStub(async (req) => {
      const answer = await refuse(req);
      await released;
      return answer;
    });
    const sidecar = await deskSidecar({
      TASTYTRADE_BASE_URL: tasty.origin,
      TASTYTRADE_CLIENT_ID: 'stub-client',
      TASTYTRADE_CLIENT_SECRET: 'stub-secret',
      TASTYTRADE_REFRESH_TOKEN: 'stub-refresh',
      TASTYTRADE_ENV: 'sandbox',
    });
    const app = await open(sidecar);
    const page = app.main;
    const starts: Request[] = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/sync') starts.push(r);
    });

    await accountRow(page, SYNCED_ACCOUNT).getByRole('button', { name: 'Sync Individual' }).click();
    const syncButton = region(page, 'Sync').getByRole('button', { name: /^Syncing — \d+s$/ });
    await expect.poll(() => syncButton.isVisible()).toBe(true);
    // The button turns as the click lands, before the browser reports the request it sends.
    await expect.poll(() => starts.length).toBe(1);
    expect(starts.map((r) => r.postDataJSON())).toEqual([{ account_number: SYNCED_ACCOUNT, broker: 'tastytrade' }]);

    const own = accountRow(page, SYNCED_ACCOUNT).getByRole('button', { name: 'View sync progress' });
    const other = accountRow(page, SECOND_ACCOUNT).getByRole('button', { name: 'Sync in progress — view log' });
    await expect.poll(() => own.isVisible()).toBe(true);
    expect(await other.isVisible()).toBe(true);
    // The tooltip says it, too.
    await other.hover();
    await expect.poll(() => page.getByRole('tooltip').textContent()).toBe('Sync in progress — view log');

    const modal = page.getByRole('dialog', { name: /^Sync/ });
    await other.click();
    await expect.poll(() => modal.getAttribute('aria-label')).toBe('Syncing with TastyTrade');
    await page.getByRole('button', { name: 'Hide' }).click();
    await own.click();
    await expect.poll(() => modal.isVisible()).toBe(true);
    expect(starts).toHaveLength(1);
    expect(await region(page, 'Sync').getByRole('button', { name: /^Syncing — \d+s$/ }).textContent()).toMatch(/[1-9]\d*s$/);

    letFail();
    await expect.poll(() => modal.getAttribute('aria-label'), { timeout: 45000 }).toBe('Sync Complete — with warnings');
    const warnings = await sidecarJson<{ warnings: string[] }>(sidecar, '/sync/status');
    const n = warnings.warnings.length;
    expect(n).toBeGreaterThan(0);
    const plural = (word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
    expect(await modal.textContent()).toContain(`⚠ ${plural('partial failure')} — sync finished but some data may be stale`);
    await page.getByRole('button', { name: 'Hide' }).click();
    await expect.poll(() => region(page, 'Sync').textContent()).toContain(`Synced just now — ⚠ ${plural('warning')}`);
    expect(starts).toHaveLength(1);
    expect(tasty.requests.length).toBeGreaterThan(0);
  });
});

describe('date range and strategies', () => {
  it('YTD and back to Today; a custom range picked end first; a new strategy in the first free colour', async () => {
    const sidecar = await deskSidecar();
    const app = await open(sidecar);
    const page = app.main;
    const trigger = region(page, 'Date range').locator('button[aria-haspopup="dialog"]');
    const panel = page.getByRole('dialog', { name: 'Date range' });

    await trigger.click();
    await panel.getByRole('button', { name: /^YTD/ }).click();
    expect(await panel.count()).toBe(0);
    expect(await trigger.textContent()).toMatch(/^YTD/);
    await trigger.click();
    await panel.getByRole('button', { name: /^YTD/ }).click();
    expect(await trigger.textContent()).toMatch(/^Today/);

    await trigger.click();
    const now = new Date();
    const day = (d: number) => `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
    await panel.locator(`[data-date="${day(20)}"]`).click();
    await panel.locator(`[data-date="${day(10)}"]`).click();
    await panel.getByRole('button', { name: 'Apply' }).click();
    const month = now.toLocaleString('en-US', { month: 'short' });
    const yy = String(now.getFullYear()).slice(-2);
    expect(await trigger.textContent()).toContain(`${month} 10, '${yy} – ${month} 20, '${yy}`);

    const field = region(page, 'Strategies').getByPlaceholder('New strategy…');
    await field.fill('Wheel');
    await field.press('Enter');
    await expect.poll(() => region(page, 'Strategies').getByText('Wheel', { exact: true }).isVisible()).toBe(true);
    expect(await field.inputValue()).toBe('');
    const books = await sidecarJson<Array<{ name: string; color: string; account: string }>>(sidecar, `/books?account=${SYNCED_ACCOUNT}`);
    expect(books.map((b) => ({ name: b.name, color: b.color, account: b.account }))).toEqual([
      { name: 'Wheel', color: '#6366f1', account: SYNCED_ACCOUNT },
    ]);
  });
});

describe('portfolios', () => {
  it('deleting the current, empty portfolio says what goes, then selects the first remaining account', async () => {
    const sidecar = await deskSidecar();
    const made = await sidecarJson<{ account_number: string }>(sidecar, '/accounts', { method: 'POST', body: JSON.stringify({ name: 'Scratch' }) });
    const app = await open(sidecar);
    const page = app.main;
    const row = accountRow(page, made.account_number);
    await row.click();
    expect(await current(page)).toBe(`account-${made.account_number}`);

    await row.getByRole('button', { name: 'Delete' }).click();
    const popover = page.getByRole('dialog').filter({ hasText: 'Delete "Scratch"?' });
    await expect.poll(() => popover.isVisible()).toBe(true);
    expect(await popover.textContent()).toContain(
      'This will remove 0 trades, 0 positions, 0 cycles, and 0 strategies. This cannot be undone.',
    );
    await popover.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => row.count()).toBe(0);
    await expect.poll(() => current(page)).toBe(`account-${SYNCED_ACCOUNT}`);
    const left = await sidecarJson<Array<{ account_number: string }>>(sidecar, '/accounts');
    expect(left.map((a) => a.account_number)).not.toContain(made.account_number);
  });

  it('an inline rename and a dragged order survive a reload', async () => {
    const sidecar = await deskSidecar();
    const app = await open(sidecar);
    const page = app.main;
    const order = () => page.locator('[data-testid^="account-"]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-testid')));
    expect(await order()).toEqual([`account-${SYNCED_ACCOUNT}`, `account-${IMPORTED_ACCOUNT}`, `account-${SECOND_ACCOUNT}`]);

    await accountRow(page, IMPORTED_ACCOUNT).getByRole('button', { name: 'Rename' }).click();
    const field = page.getByRole('textbox', { name: `Name of ${IMPORTED_ACCOUNT}` });
    await field.fill('  Old broker CSV  ');
    await field.press('Enter');
    await expect.poll(() => accountRow(page, IMPORTED_ACCOUNT).textContent()).toContain('Old broker CSV');

    // Drag the last account onto the first row.
    const from = await accountRow(page, SECOND_ACCOUNT).boundingBox();
    const to = await accountRow(page, SYNCED_ACCOUNT).boundingBox();
    if (!from || !to) throw new Error('account rows have no box');
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 8, { steps: 2 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 6 });
    await page.mouse.up();
    await expect.poll(order).toEqual([`account-${SECOND_ACCOUNT}`, `account-${SYNCED_ACCOUNT}`, `account-${IMPORTED_ACCOUNT}`]);

    await page.reload();
    await ready(page);
    expect(await order()).toEqual([`account-${SECOND_ACCOUNT}`, `account-${SYNCED_ACCOUNT}`, `account-${IMPORTED_ACCOUNT}`]);
    expect(await accountRow(page, IMPORTED_ACCOUNT).textContent()).toContain('Old broker CSV');
  });
});

describe('update banner', () => {
  const release = (tag: string) => ({
    tag_name: tag,
    html_url: `https://tamsel.app/releases/${tag}`,
    body: 'Notes',
    published_at: '2025-02-01T00:00:00Z',
  });

  it('tells of a newer release, opens it through the shell, and stays away after "Skip this version" until asked', async () => {
    const feed = await startStub(() => ({ body: release('v1.0.13') }));
    const sidecar = await deskSidecar();
    const app = await open(sidecar, { version: '1.0.9', releaseFeed: feed });
    const page = app.main;
    const banner = page.getByText('Tamsel 1.0.13 is available.');
    await expect.poll(() => banner.isVisible()).toBe(true);
    expect(await page.getByText("You're on 1.0.9.").isVisible()).toBe(true);
    expect(feed.requests[0]?.headers.accept).toBe('application/json');
    expect(feed.requests[0]?.headers['x-api-key']).toBeUndefined();

    await page.getByRole('button', { name: 'Download release' }).click();
    await expect.poll(() => app.callsOf('open_url').map((c) => c.args)).toEqual([{ url: 'https://tamsel.app/releases/v1.0.13' }]);

    await page.getByRole('button', { name: 'Skip this version' }).click();
    expect(await banner.count()).toBe(0);
    const checks = feed.requests.length;
    await page.reload();
    await ready(page);
    await expect.poll(() => feed.requests.length).toBe(checks + 1);
    // The check has had its answer, and the page has drawn what it makes of it.
    await afterAnswers(page, app.requests.filter((r) => r.url().startsWith(RELEASE_FEED_URL)));
    expect(await banner.count()).toBe(0);

    await app.shellEmit('menu-check-updates', null);
    await expect.poll(() => banner.isVisible()).toBe(true);
  });

  it('the menu check on the latest release says so', async () => {
    const feed = await startStub(() => ({ body: release('v1.0.9') }));
    const sidecar = await deskSidecar();
    const app = await open(sidecar, { version: '1.0.9', releaseFeed: feed });
    const page = app.main;
    await expect.poll(() => feed.requests.length).toBe(1);
    await app.shellEmit('menu-check-updates', null);
    await expect.poll(() => page.getByText("You're on the latest version (1.0.9).").isVisible()).toBe(true);
    expect(await page.getByText('No updates.').isVisible()).toBe(true);
  });
});

describe('views', () => {
  it('saves each view in both themes at both zooms', { timeout: 300000 }, async () => {
    const newerRelease = () => ({ body: { tag_name: 'v1.0.13', html_url: 'https://tamsel.app/releases/v1.0.13' } });
    const feed = await startStub(newerRelease);
    const sidecar = await deskSidecar({}, (dataDir) => {
      // The last sync left warnings: the sidebar and the modal show them.
      fs.writeFileSync(
        path.join(dataDir, 'sync_state.json'),
        JSON.stringify({
          status: 'idle',
          last_sync: new Date().toISOString().slice(0, 19) + 'Z',
          error: null,
          warnings: ['[tastytrade/5WT41822] Greeks unavailable for 2 positions', '[tastytrade/5WT41822] Quotes are 20 minutes old'],
          account_number: null,
        }),
      );
    });
    const made = await sidecarJson<{ account_number: string }>(sidecar, '/accounts', { method: 'POST', body: JSON.stringify({ name: 'Scratch' }) });
    await sidecarJson(sidecar, '/books', { method: 'POST', body: JSON.stringify({ account: SYNCED_ACCOUNT, name: 'Wheel', color: '#6366f1' }) });
    await sidecarJson(sidecar, '/books', { method: 'POST', body: JSON.stringify({ account: SYNCED_ACCOUNT, name: 'Earnings plays', color: '#22c55e' }) });
    const app = await open(sidecar, { version: '1.0.9', releaseFeed: feed });
    const page = app.main;
    const banner = async (p: Page) => {
      await expect.poll(() => p.getByText('Tamsel 1.0.13 is available.').isVisible()).toBe(true);
    };
    // The page beside the sidebar has its figures, not its loading logo.
    const started = async (p: Page) => {
      await ready(p);
      await expect.poll(() => p.getByTestId('stat-cards').isVisible()).toBe(true);
    };

    // The views open over the same started page: one start per look, each view closed with the
    // mouse (a key press would ring the focused control) before the next opens. A menu check
    // replaces whatever the startup check showed, so the update notices need no start of their own.
    const dateRange = (p: Page) => p.getByRole('dialog', { name: 'Date range' });
    const dateTrigger = (p: Page) => region(p, 'Date range').locator('button[aria-haspopup="dialog"]');
    const symbolField = (p: Page) => region(p, 'Symbol').getByPlaceholder('Filter symbol…');
    const deletePopover = (p: Page) => p.getByRole('dialog').filter({ hasText: 'Delete "Scratch"?' });
    await captureViews(page, started, [
      { name: 'sidebar-with-update-banner', show: banner },
      {
        name: 'date-range-panel',
        show: async (p) => {
          await dateTrigger(p).click();
          await expect.poll(() => dateRange(p).isVisible()).toBe(true);
        },
        leave: async (p) => {
          await dateTrigger(p).click();
          await expect.poll(() => dateRange(p).count()).toBe(0);
          await dropFocus(p);
        },
      },
      {
        name: 'symbol-list',
        show: async (p) => {
          await symbolField(p).click();
          await expect.poll(() => p.getByRole('option').count()).toBeGreaterThan(0);
        },
        leave: async (p) => {
          // A press on the empty field closes its list.
          await symbolField(p).click();
          await expect.poll(() => p.getByRole('option').count()).toBe(0);
          await dropFocus(p);
        },
      },
      {
        name: 'delete-portfolio-popover',
        show: async (p) => {
          await accountRow(p, made.account_number).getByRole('button', { name: 'Delete' }).click();
          await expect.poll(() => p.getByText('Delete "Scratch"?').isVisible()).toBe(true);
        },
        leave: async (p) => {
          await deletePopover(p).getByRole('button', { name: 'Cancel' }).click();
          await expect.poll(() => deletePopover(p).count()).toBe(0);
          await dropFocus(p);
        },
      },
      {
        name: 'sync-modal-with-warnings',
        show: async (p) => {
          await region(p, 'Sync').getByRole('button', { name: /warnings$/ }).click();
          await expect.poll(() => p.getByRole('dialog', { name: 'Sync Complete — with warnings' }).isVisible()).toBe(true);
        },
        leave: async (p) => {
          await p.getByRole('button', { name: 'Hide' }).click();
          await expect.poll(() => p.getByRole('dialog', { name: /^Sync/ }).count()).toBe(0);
          await dropFocus(p);
        },
      },
      {
        name: 'no-updates-notice',
        show: async (p) => {
          feed.answer(() => ({ body: { tag_name: 'v1.0.9', html_url: 'https://tamsel.app/releases/v1.0.9' } }));
          await app.shellEmit('menu-check-updates', null);
          await expect.poll(() => p.getByText('No updates.').isVisible()).toBe(true);
        },
      },
      {
        name: 'update-check-failed',
        show: async (p) => {
          feed.answer(() => ({ status: 503, body: { error: 'down' } }));
          await app.shellEmit('menu-check-updates', null);
          await expect.poll(() => p.getByRole('alertdialog').isVisible()).toBe(true);
        },
        leave: async (p) => {
          await p.getByRole('alertdialog').getByRole('button', { name: 'OK' }).click();
          await expect.poll(() => p.getByRole('alertdialog').count()).toBe(0);
          await dropFocus(p);
          // The newer release again, in its banner, for the view after and the next look's start.
          feed.answer(newerRelease);
          await app.shellEmit('menu-check-updates', null);
          await banner(p);
        },
      },
      {
        name: 'strategy-selected-and-renaming',
        show: async (p) => {
          await region(p, 'Strategies').getByText('Wheel', { exact: true }).click();
          await region(p, 'Strategies').getByTestId(/^book-/).last().getByRole('button', { name: 'Rename' }).click();
        },
        leave: async (p) => {
          // The press ends the rename unchanged and drops the selection, which the next look's
          // start would keep.
          await region(p, 'Strategies').getByRole('button', { name: '× Clear filter' }).click();
          await expect.poll(() => region(p, 'Strategies').getByRole('button', { name: '× Clear filter' }).count()).toBe(0);
          await expect.poll(() => region(p, 'Strategies').getByRole('textbox').count()).toBe(1);
          await dropFocus(p);
        },
      },
    ], { fresh: true });
  });
});
