// The roll and close popovers over the sidecar's own suggestion routes, on the fixture desk
// without Tradier or Anthropic: what the trader sees before connecting either.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EXIT_SIGNALS_PATH } from './page/extraRoutes';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { LOOKS, lookStorage, saveView } from './harness/views';

let browser: Browser;
let sidecar: Sidecar;

beforeAll(async () => {
  const dataDir = makeTempDir('suggestions');
  await buildFixtureDesk(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'suggestions-e2e-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

async function openPage(localStorage: Record<string, string> = {}): Promise<Page> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: EXIT_SIGNALS_PATH, localStorage });
  await expect.poll(() => app.main.locator('tbody tr').count()).toBeGreaterThan(5);
  return app.main;
}

const badgeOf = (page: Page, underlying: string) =>
  page
    .locator('tbody tr')
    .filter({ has: page.locator('td', { hasText: new RegExp(`^${underlying}\\s+\\d{6}[CP]\\d{8}$`) }) })
    .locator('[data-signal]');

async function openRoll(page: Page) {
  await badgeOf(page, 'PLTR').click();
  const pop = page.getByRole('dialog', { name: 'Roll Candidates' });
  await expect.poll(() => pop.innerText()).toContain('Tradier API required');
  return pop;
}

async function openClose(page: Page) {
  await badgeOf(page, 'JPM').click();
  const pop = page.getByRole('dialog', { name: 'Close Suggestion' });
  await expect.poll(() => pop.innerText()).toContain('Recommended limit');
  return pop;
}

describe('suggestions without Tradier', () => {
  it('a ROLL badge opens the roll candidates, which need Tradier', async () => {
    const page = await openPage();
    const pop = await openRoll(page);
    const text = await pop.innerText();
    expect(text).toContain('PLTR · 21–45 DTE');
    expect(text).toContain('Connect your Tradier account in Settings → Tradier Token to see roll candidates.');
  });

  it('a CLOSE badge opens the close suggestion with its reason from the last-synced price; Ask Intelligence waits for Anthropic', async () => {
    const page = await openPage();
    const pop = await openClose(page);
    const text = await pop.innerText();
    expect(text).toMatch(/Close target hit — \d+\.\d% captured|Floor breached — |CLOSE signal active/);
    expect(text).toContain('Using last-synced price. Connect Tradier for live bid/ask.');
    expect(text).toContain('Connect Anthropic in Settings to use Ask Intelligence.');
    const ask = pop.getByRole('button', { name: 'Ask Intelligence' });
    expect(await ask.isDisabled()).toBe(true);
    expect(await ask.getAttribute('title')).toBe('Connect Anthropic in Settings');
  });
});

describe('views', () => {
  it.each(LOOKS)('the roll and close popovers ($theme, zoom $zoom)', async (look) => {
    const page = await openPage(lookStorage(look));
    await openRoll(page);
    await saveView(page, 'exit-signals-roll-popover', look);
    await page.keyboard.press('Escape');
    await openClose(page);
    await saveView(page, 'exit-signals-close-popover', look);
  });
});
