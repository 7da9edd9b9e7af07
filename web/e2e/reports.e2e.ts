// The Reports page on the fixture desk against the real sidecar: a brief in the reports folder
// listed, read, folded, sorted and deleted; a link leaving through the desktop program; and a
// real desk brief run with the stored settings, followed to its end.

import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { startStub, type Stub } from './harness/stubs';
import { captureView, captureViews } from './harness/views';

const FIXTURE_DATE = '2025-12-01';
const BRIEF = `Portfolio_Report_${SYNCED_ACCOUNT}_${FIXTURE_DATE}.md`;
const BRIEF_TITLE = `Portfolio Report Individual ${FIXTURE_DATE}`;
const SPARE = 'Quor_Risk_Review_2025-11-30.md';

const BRIEF_TEXT = `# Desk Brief — Individual

Net liquidation **$48,210.00** across 7 positions.

## Positions

| Symbol | P&L | Action | Expiry |
|---|---:|---|---|
| AAPL | $1,250.00 | Close | 2026-01-16 |
| MSFT | -$75.50 | Close target | 2026-02-20 |
| KO | $300.00 | 🔄 Evaluate Roll | 2026-01-09 |

See [the roll guide](https://example.com/rolls) before acting.

## Alerts

- 🚨 Floor breach on PLTR
- Earnings for JPM in 5 days

## Raw log

\`\`\`
## this line is inside the block
sync ok
\`\`\`
`;

// Every outside service points here: nothing of a run leaves this machine.
const SERVICES = ['TASTYTRADE', 'ALPACA', 'ALPACA_DATA', 'TRADIER', 'FINNHUB', 'YAHOO_CHART', 'ANTHROPIC', 'ISHARES', 'SLICKCHARTS', 'WIKIPEDIA'];

let browser: Browser;
let sidecar: Sidecar;
let services: Stub;
let reportsDir: string;

function writeFixtureReports(): void {
  fs.mkdirSync(reportsDir, { recursive: true });
  fs.writeFileSync(path.join(reportsDir, BRIEF), BRIEF_TEXT);
  fs.writeFileSync(path.join(reportsDir, SPARE), '# Risk review\n\n## Only section\n\nNothing to see.\n');
}

beforeAll(async () => {
  const dataDir = makeTempDir('reports');
  reportsDir = path.join(dataDir, 'reports');
  await buildFixtureDesk(dataDir);
  writeFixtureReports();
  services = await startStub(() => ({ status: 503, body: { error: 'offline in tests' } }));
  const env = Object.fromEntries(SERVICES.map((s) => [`${s}_BASE_URL`, services.origin]));
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'reports-e2e-key', env })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop(), services?.close()]);
});

const entry = (page: Page, filename: string) => page.locator(`[data-report="${filename}"]`);
const reader = (page: Page) => page.getByRole('region', { name: 'Report' });
const listed = (page: Page) => page.locator('[data-report]').evaluateAll((els) => els.map((e) => e.getAttribute('data-report')));

async function listReady(page: Page): Promise<void> {
  await entry(page, BRIEF).waitFor();
}

async function openReports(settings?: Record<string, unknown>): Promise<{ app: TamselApp; page: Page }> {
  const localStorage = settings ? { orvell_settings: JSON.stringify(settings) } : undefined;
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/reports', localStorage });
  await listReady(app.main);
  return { app, page: app.main };
}

async function openBrief(page: Page): Promise<void> {
  // After a reload the stored selection has opened it already.
  if ((await entry(page, BRIEF).getAttribute('aria-selected')) !== 'true') await entry(page, BRIEF).click();
  await reader(page).getByRole('button', { name: /Positions/ }).waitFor();
}

describe('a brief in the reports folder', () => {
  it('is listed with "TAMSEL" and the account label; its sections fold; a fenced "## " stays in its block', async () => {
    const { page } = await openReports();
    const item = entry(page, BRIEF);
    expect(await item.getByTestId('persona-badge').innerText()).toBe('TAMSEL');
    expect(await item.innerText()).toContain(BRIEF_TITLE);
    await openBrief(page);
    const bars = reader(page).locator('[aria-expanded]');
    expect((await bars.allInnerTexts()).map((t) => t.replace('▸', '').trim())).toEqual(['POSITIONS', 'ALERTS', 'RAW LOG']);
    expect(await reader(page).locator('pre').innerText()).toContain('## this line is inside the block');

    await page.getByRole('button', { name: 'Collapse all' }).click();
    await expect.poll(() => reader(page).locator('[aria-expanded="true"]').count()).toBe(0);
    expect(await reader(page).locator('table').count()).toBe(0);
    await page.getByRole('button', { name: 'Expand all' }).click();
    await expect.poll(() => reader(page).locator('[aria-expanded="true"]').count()).toBe(3);
  });

  it('sorts a money column up then down, colours "Close" but not "Close target"; a link opens outside and the page stays', async () => {
    const { app, page } = await openReports();
    await openBrief(page);
    const pnl = () => reader(page).locator('tbody tr td:nth-child(2)').allInnerTexts();
    const header = reader(page).getByRole('columnheader', { name: 'P&L' });
    await header.click();
    await expect.poll(pnl).toEqual(['-$75.50', '$300.00', '$1,250.00']);
    await header.click();
    await expect.poll(pnl).toEqual(['$1,250.00', '$300.00', '-$75.50']);

    const colour = (text: string) => reader(page).getByRole('cell', { name: text, exact: true }).evaluate((el) => getComputedStyle(el).color);
    const positive = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--color-positive)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    expect(await colour('Close')).toBe(positive);
    expect(await colour('Close target')).not.toBe(positive);

    const before = page.url();
    await reader(page).getByRole('link', { name: 'the roll guide' }).click();
    await expect.poll(() => app.callsOf('open_url').map((c) => c.args)).toEqual([{ url: 'https://example.com/rolls' }]);
    expect(page.url()).toBe(before);
    expect(app.windows.size).toBe(1);
  });

  it('"✕" → "Delete" removes the file, clears the reader and reloads the list', async () => {
    const { page } = await openReports();
    await entry(page, SPARE).click();
    await reader(page).getByText('Nothing to see.').waitFor();
    await entry(page, SPARE).getByRole('button', { name: /^Delete / }).click();
    const confirm = page.getByRole('dialog');
    expect(await confirm.innerText()).toContain('Delete "Quor Risk Review 2025-11-30"?');
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => listed(page)).not.toContain(SPARE);
    expect(fs.existsSync(path.join(reportsDir, SPARE))).toBe(false);
    expect(await reader(page).innerText()).toContain('Select a report to read it');
    expect(await page.evaluate(() => localStorage.getItem('reports:selected'))).toBeNull();
  });
});

describe('a desk brief run', () => {
  it('sends the stored settings, shows its progress to "Complete" and lists today\'s report', { timeout: 120000 }, async () => {
    const { page } = await openReports({ briefSections: { allPositions: true, pnlByUnderlying: true, sectorDistribution: true, braskStatus: true, signalSummary: false } });
    await page.getByRole('button', { name: '↻ Generate Report' }).click();
    const popover = page.getByRole('dialog', { name: 'Generate Portfolio Report' });
    await popover.getByRole('menuitemcheckbox', { name: 'All Portfolios' }).click();
    const sent = page.waitForRequest((r) => r.url().endsWith('/api/brief/run') && r.method() === 'POST');
    await popover.getByRole('button', { name: 'Generate' }).click();
    expect((await sent).postDataJSON()).toEqual({
      accounts: null,
      sections: ['all_positions', 'pnl_by_underlying', 'sector_distribution', 'brask_status'],
      roll_dte: 7,
      put_close_target: 66,
      floor_breach_threshold: 25,
      tes_close_threshold: 1.5,
      cc_above_cb_close_target: 75,
      cc_below_cb_close_target: 68,
      roll_captured_ceiling: 50,
    });

    const going = page.getByRole('button', { name: /^Generating — \d+s$/ });
    await going.click();
    await page.getByRole('dialog', { name: 'Portfolio Report Generating' }).waitFor();
    const done = page.getByRole('dialog', { name: 'Portfolio Report Complete' });
    await done.waitFor({ timeout: 90000 });
    expect(await done.getByTestId('brief-progress-percent').innerText()).toBe('100%');
    const today = new Date().toLocaleDateString('en-CA', { timeZone: process.env.TZ ?? 'UTC' });
    await expect.poll(() => listed(page), { timeout: 10000 }).toContain(`Portfolio_Report_Individual_${today}.md`);
    await done.getByRole('button', { name: 'Hide' }).click();
    await page.getByText(/^Last run /).waitFor();
  });
});

const SCRIPTED_LOG = {
  running: true,
  lines: [
    '[09:30:00] Syncing Individual... skipped — no TastyTrade session',
    '[09:30:01] Brief [Individual]... → Portfolio_Report_Individual.md',
    '         NLV=$48,210.00  |  Combined P&L=+$1,474.50  |  Alerts=2',
    '[09:30:02] Brief [CSV Import]... ',
  ],
  elapsed_seconds: 9,
  last_completed: null,
};

describe('views', () => {
  it('saves the reader, the delete question, the generate popover and the run progress', { timeout: 240000 }, async () => {
    writeFixtureReports();
    const { app, page } = await openReports();
    const openReady = async (p: Page) => {
      await listReady(p);
      await openBrief(p);
    };
    await captureViews(page, openReady, [
      { name: 'reports-reader', show: async () => {} },
      {
        name: 'reports-delete',
        show: async (p) => {
          await entry(p, BRIEF).getByRole('button', { name: /^Delete / }).click();
          await p.getByRole('dialog').waitFor();
        },
        leave: async (p) => {
          await p.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
          await p.getByRole('dialog').waitFor({ state: 'detached' });
        },
      },
      {
        name: 'reports-generate',
        show: async (p) => {
          await p.getByRole('button', { name: '↻ Generate Report' }).click();
          await p.getByRole('menuitemcheckbox', { name: 'Individual' }).click();
        },
      },
    ], { fresh: true });
    // A run held at one step, as the log answers it mid-run.
    await app.context.route(`${sidecar.origin}/api/brief/run/log`, (route: Route) => {
      const request = route.request();
      if (request.method() === 'OPTIONS') return route.continue();
      const origin = request.headers().origin;
      return route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'application/json', ...(origin ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : {}) },
        body: JSON.stringify(SCRIPTED_LOG),
      });
    });
    await captureView(page, 'reports-progress', openReady, async (p) => {
      await p.getByRole('button', { name: /^Generating — / }).click();
      await p.getByRole('dialog', { name: 'Portfolio Report Generating' }).waitFor();
    });
  });
});
