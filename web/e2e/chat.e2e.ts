// The chat widget in a real browser against a real sidecar whose assistant talks to a scripted
// Messages API stub on 127.0.0.1. The assistant's routes are answered by the harness's
// stand-ins while the sidecar lacks them (harness/chatStandIns.ts); the tests are the same.

import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startAnthropicStub, TEST_ANTHROPIC_KEY, type AnthropicStub, type Round } from './harness/anthropicStub';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { runSql } from './harness/sqlite';
import { openStubs } from './harness/stubs';
import { captureView } from './harness/views';

let browser: Browser;
let sidecar: Sidecar;
let anthropic: AnthropicStub;

beforeAll(async () => {
  const dataDir = makeTempDir('chat');
  const [b, stub] = await Promise.all([launchBrowser(), startAnthropicStub(), buildFixtureDesk(dataDir)]);
  browser = b;
  anthropic = stub;
  // The sidecar keeps the stub's address for the whole file: not closed after each test.
  openStubs.delete(anthropic);
  runSql(path.join(dataDir, 'desk.db'), "INSERT OR REPLACE INTO config (key, value) VALUES ('orvell_assistant_name', 'Quill');");
  sidecar = await startSidecar({ dataDir, env: { ANTHROPIC_BASE_URL: anthropic.origin, ANTHROPIC_API_KEY: TEST_ANTHROPIC_KEY } });
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop(), anthropic?.close()]);
});

const TABLE_ANSWER: Round[] = [
  { toolUse: { name: 'list_positions', input: { symbol: 'AAPL' } } },
  {
    text: [
      'You hold **two** AAPL puts:\n\n',
      '| Strike | Expiry | Captured |\n|---|---|--:|\n',
      '| $180 | 2026-02-20 | 62% |\n| $175 | 2026-03-20 | 41% |\n\n',
      'See the [chain](https://example.com/aapl) — closing at 66% is the rule.',
    ],
  },
];

const launcher = (page: Page) => page.locator('[data-chat-launcher]');
const panel = (page: Page) => page.getByRole('dialog', { name: /^Chat with / });

async function openApp(pathname = '/dashboard'): Promise<TamselApp> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: pathname });
  await expect.poll(() => launcher(app.main).isVisible()).toBe(true);
  return app;
}

/** How long an answer after a tool round may take to show. */
const ANSWER_WAIT_MS = 30000;

async function ask(page: Page, question: string): Promise<void> {
  const input = panel(page).getByRole('textbox');
  await input.fill(question);
  await input.press('Enter');
}

async function openPanel(page: Page): Promise<void> {
  if (!(await panel(page).isVisible())) await launcher(page).click();
  await expect.poll(() => panel(page).isVisible()).toBe(true);
}

async function clearThread(page: Page): Promise<void> {
  await openPanel(page);
  await panel(page).getByRole('button', { name: 'Clear' }).click();
  await expect.poll(() => panel(page).getByText('Ask about any position, analyze a symbol, or ask general options questions.').isVisible()).toBe(true);
}

describe('chat widget', () => {
  it('answers after a tool round: the chip above the answer, its table, a link that leaves the page; the thread survives a reload', async () => {
    const app = await openApp();
    const page = app.main;
    await expect.poll(() => launcher(page).textContent()).toBe('Q');
    await clearThread(page);

    anthropic.script(TABLE_ANSWER);
    await ask(page, 'What do I hold in AAPL?');
    const chip = panel(page).getByText('◇ Listing positions (AAPL)', { exact: true });
    // Two model calls and a tool run stand before it: on a loaded machine more than the usual wait.
    await expect.poll(() => chip.isVisible(), { timeout: ANSWER_WAIT_MS }).toBe(true);
    const cells = panel(page).locator('td');
    await expect.poll(() => cells.allTextContents()).toEqual(['$180', '2026-02-20', '62%', '$175', '2026-03-20', '41%']);
    const chipBox = await chip.boundingBox();
    const tableBox = await panel(page).locator('table').boundingBox();
    expect(chipBox!.y + chipBox!.height).toBeLessThanOrEqual(tableBox!.y);

    const before = page.url();
    await panel(page).getByText('chain', { exact: true }).click();
    await expect.poll(() => app.callsOf('open_url').map((c) => c.args)).toEqual([{ url: 'https://example.com/aapl' }]);
    expect(page.url()).toBe(before);
    expect(app.windows.size).toBe(1);

    // The model was asked twice: the question, then again with the tool's result.
    expect(anthropic.requests.filter((r) => r.url.startsWith('/v1/messages'))).toHaveLength(2);

    await page.reload();
    await openPanel(page);
    await expect.poll(() => panel(page).getByText('What do I hold in AAPL?').isVisible()).toBe(true);
    await expect.poll(() => panel(page).locator('td').count(), { timeout: ANSWER_WAIT_MS }).toBe(6);

    await clearThread(page);
    await page.reload();
    await openPanel(page);
    await expect.poll(() => panel(page).getByText('Ask about any position', { exact: false }).isVisible()).toBe(true);
  });

  it('on /intel/brk.b focuses on BRK.B, sends it with the six exit settings, and a refused model call ends as an error', async () => {
    const app = await openApp('/intel/brk.b');
    const page = app.main;
    await openPanel(page);
    await expect.poll(() => panel(page).getByText('Focused on BRK.B', { exact: true }).isVisible()).toBe(true);

    anthropic.script([{ status: 429, message: 'Number of requests has exceeded your rate limit' }]);
    const request = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/chat' && r.method() === 'POST');
    await ask(page, 'Is BRK.B a wheel candidate?');
    const body = (await request).postDataJSON() as Record<string, unknown>;
    expect(body).toMatchObject({ message: 'Is BRK.B a wheel candidate?', thread_id: 'default', symbol: 'BRK.B' });
    expect(body.zilo_settings).toEqual({
      roll_dte: 7,
      put_close_target: 66,
      floor_breach_threshold: 25,
      tes_close_threshold: 1.5,
      cc_above_cb_close_target: 75,
      cc_below_cb_close_target: 68,
    });
    const error = panel(page).locator('[data-assistant-answer]').last();
    await expect.poll(() => error.textContent()).toMatch(/^Error: .+/);
    await clearThread(page);
  });

  it('opens with a prepared question unsent, and goes away at once when the Anthropic key is removed', async () => {
    const app = await openApp();
    const page = app.main;
    const asked = anthropic.requests.length;
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('tamsel:open', { detail: { message: 'How do rolls work?' } })));
    await expect.poll(() => panel(page).getByRole('textbox').inputValue()).toBe('How do rolls work?');
    expect(anthropic.requests.length).toBe(asked);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('tamsel:credential-removed', { detail: { key: 'ANTHROPIC_API_KEY' } })));
    expect(await launcher(page).count()).toBe(0);
    expect(await panel(page).count()).toBe(0);
  });

  it('looks right with an answer holding a table', async () => {
    const app = await openApp();
    const page = app.main;
    await clearThread(page);
    anthropic.script(TABLE_ANSWER);
    await ask(page, 'What do I hold in AAPL?');
    await expect.poll(() => panel(page).locator('td').count(), { timeout: ANSWER_WAIT_MS }).toBe(6);
    await captureView(
      page,
      'chat-panel-answer',
      async (p) => void (await expect.poll(() => launcher(p).isVisible()).toBe(true)),
      async (p) => {
        await openPanel(p);
        await expect.poll(() => panel(p).locator('td').count()).toBe(6);
      },
    );
  });
});
