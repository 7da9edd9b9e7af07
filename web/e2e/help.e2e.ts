// The Help page in its popout window against a real sidecar on the fixture desk: the article
// list and its search, the remembered article, the update check against a stub release feed,
// and the question it hands to the chat widget.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TEST_ANTHROPIC_KEY } from './harness/anthropicStub';
import { TamselApp, launchBrowser, type AppOptions } from './harness/app';
import { buildFixtureDesk } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { after, startStub, type Stub } from './harness/stubs';
import { captureView } from './harness/views';

let browser: Browser;
let withAssistant: Sidecar;
let plain: Sidecar;

beforeAll(async () => {
  const dataDir = makeTempDir('help');
  const [br] = await Promise.all([launchBrowser(), buildFixtureDesk(dataDir)]);
  browser = br;
  [withAssistant, plain] = await Promise.all([
    // The key makes the assistant available; no question is sent to a model here.
    startSidecar({ dataDir, env: { ANTHROPIC_API_KEY: TEST_ANTHROPIC_KEY } }),
    // Without the key; the pages it serves need no desk.
    startSidecar(),
  ]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), withAssistant?.stop(), plain?.stop()]);
});

async function openHelp(sidecar: Sidecar, options: Partial<AppOptions> = {}): Promise<TamselApp> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, label: 'popout-help', ...options });
  await ready(app.main);
  return app;
}

const ready = async (page: Page) => void (await expect.poll(() => page.getByRole('navigation', { name: 'Help articles' }).isVisible()).toBe(true));
const title = (page: Page) => page.getByRole('heading', { level: 1 }).textContent();
const list = (page: Page) => page.getByRole('navigation', { name: 'Help articles' });
const search = (page: Page, text: string) => page.getByRole('searchbox', { name: 'Search help' }).fill(text);

describe('Help page', () => {
  it('opens Welcome for a stored id that names no article, and keeps a chosen article over a reload', async () => {
    const app = await openHelp(plain, { localStorage: { 'help:activeId': 'gone-article' } });
    const page = app.main;
    expect(new URL(page.url()).pathname).toBe('/help');
    expect(await title(page)).toBe('Welcome to Tamsel');
    await list(page).getByRole('button', { name: /Database Sync/ }).click();
    await page.reload();
    await ready(page);
    expect(await title(page)).toBe('Database Sync');
  });

  it('finds a word of one body alone under its group, marked in bold orange; "radar" finds more; no match keeps the article', async () => {
    const app = await openHelp(plain);
    const page = app.main;
    await search(page, 'pruned');
    await expect.poll(() => list(page).getByRole('button').allTextContents()).toEqual(['↺Backup & Restore']);
    expect(await list(page).getByText('Settings', { exact: true }).isVisible()).toBe(true);
    expect(await title(page)).toBe('Backup & Restore');
    const mark = page.locator('article mark').first();
    expect(await mark.textContent()).toBe('pruned');
    expect(await mark.evaluate((m) => [getComputedStyle(m).color, getComputedStyle(m).fontWeight, getComputedStyle(m).backgroundColor])).toEqual([
      'rgb(249, 115, 22)',
      '700',
      'rgba(0, 0, 0, 0)',
    ]);

    await search(page, 'radar');
    const found = await list(page).getByRole('button').allTextContents();
    expect(found).toContain('◎Radar');
    expect(found.length).toBeGreaterThan(3);
    // The shown article left the finds: the first find is shown.
    expect(await title(page)).toBe('Welcome to Tamsel');

    await search(page, 'qqzzx');
    await expect.poll(() => list(page).getByText('No results').isVisible()).toBe(true);
    expect(await title(page)).toBe('Welcome to Tamsel');
  });

  it('checks for updates against the feed: "Checking…" while it runs, the newer release, and its download', async () => {
    const feed: Stub = await startStub(after(600, { body: { tag_name: 'v1.4.0', html_url: 'https://example.com/releases/v1.4.0' } }));
    const app = await openHelp(plain, { releaseFeed: feed, localStorage: { 'help:activeId': 'updates' } });
    const page = app.main;
    await page.getByRole('button', { name: '↻ Check for Updates' }).click();
    const running = page.getByRole('button', { name: 'Checking…' });
    await expect.poll(() => running.isDisabled()).toBe(true);
    const status = page.getByRole('status');
    await expect.poll(() => status.textContent()).toBe("Tamsel 1.4.0 is available. You're on 1.0.13.Download release");
    await page.getByRole('button', { name: 'Download release' }).click();
    await expect.poll(() => app.callsOf('open_url').map((c) => c.args)).toEqual([{ url: 'https://example.com/releases/v1.4.0' }]);

    feed.answer(() => ({ status: 503, body: { error: 'down' } }));
    await page.getByRole('button', { name: '↻ Check for Updates' }).click();
    await expect.poll(() => status.textContent()).toBe('Update check failed: 503');
  });

  it('with an Anthropic key hands the article’s question to the chat widget; without one has no footer', async () => {
    const app = await openHelp(withAssistant, { localStorage: { 'help:activeId': 'backup' } });
    const page = app.main;
    const ask = page.getByRole('button', { name: /Ask about Tamsel Intelligence/ });
    await expect.poll(() => ask.isVisible()).toBe(true);
    await ask.click();
    const input = page.getByRole('dialog', { name: /^Chat with / }).getByRole('textbox');
    await expect.poll(() => input.inputValue()).toBe('How do backups work in Tamsel, and how do I restore one?');

    const without = await openHelp(plain, { localStorage: { 'help:activeId': 'backup' } });
    // The flag is learned from the sidecar's first answer; wait for it before looking.
    const answered = () => without.main.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('/api/credentials/status')));
    await expect.poll(answered).toBe(true);
    expect(await title(without.main)).toBe('Backup & Restore');
    expect(await without.main.getByText('Still have questions?').count()).toBe(0);
  });

  describe('looks right', () => {
    const choose = (id: string) => async (p: Page) => {
      await p.evaluate((v) => localStorage.setItem('help:activeId', v), id);
      await ready(p);
    };

    // A fresh start shows the article stored for it, as a restart does.
    it('an article', async () => {
      const app = await openHelp(withAssistant, { localStorage: { 'help:activeId': 'data-settings' } });
      await captureView(app.main, 'help-article', choose('data-settings'), async (p) => void (await expect.poll(() => title(p)).toBe('Data & Strategy Settings')), {
        fresh: true,
      });
    });

    it('a search', async () => {
      const app = await openHelp(withAssistant);
      await captureView(app.main, 'help-search', ready, async (p) => {
        await search(p, 'retention');
        await expect.poll(() => p.locator('article mark').count()).toBeGreaterThan(0);
      }, { fresh: true });
    });

    it('the update result', async () => {
      const feed = await startStub(() => ({ body: { tag_name: 'v1.4.0', html_url: 'https://example.com/releases/v1.4.0' } }));
      const app = await openHelp(withAssistant, { releaseFeed: feed, localStorage: { 'help:activeId': 'updates' } });
      await captureView(app.main, 'help-updates', choose('updates'), async (p) => {
        await p.getByRole('button', { name: '↻ Check for Updates' }).click();
        await expect.poll(() => p.getByRole('button', { name: 'Download release' }).isVisible()).toBe(true);
      }, { fresh: true });
    });
  });
});
