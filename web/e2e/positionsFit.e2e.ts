// Positions as a trader sees it at the window sizes a desk runs in, on the fixture desk and the
// real sidecar: every option symbol is whole, and the toolbar keeps its controls on one line.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';
import { WINDOW_SIZES, type WindowSize } from './harness/windowSizes';
import { saveView, startAnew, type Look } from './harness/views';

let browser: Browser;
let sidecar: Sidecar;

beforeAll(async () => {
  const dataDir = makeTempDir('positions-fit');
  await buildFixtureDesk(dataDir);
  [browser, sidecar] = await Promise.all([launchBrowser(), startSidecar({ dataDir, apiKey: 'positions-fit-key' })]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

type Size = WindowSize;
const SIZES = WINDOW_SIZES;

const storedFor = (size: Size, theme: Look['theme']) => ({ orvell_settings: JSON.stringify({ theme }), tamsel_zoom: String(size.zoom), positions_groupBy: 'none' });

async function openPositions(size: Size, theme: Look['theme'] = 'dark'): Promise<Page> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: '/positions', localStorage: storedFor(size, theme) });
  const page = app.main;
  await page.setViewportSize({ width: size.width, height: size.height });
  await showAccount(page);
  return page;
}

async function showAccount(page: Page): Promise<void> {
  await page.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
  // A wait of its own, not a poll: the pages of the tests are started before them.
  await page.locator('tbody tr').first().waitFor();
  await page.waitForLoadState('networkidle');
}

/** The page started anew as `openPositions` starts it, with only the theme's settings stored. */
async function restartIn(page: Page, size: Size, theme: Look['theme']): Promise<void> {
  await startAnew(page, storedFor(size, theme));
  await showAccount(page);
}

// The tests only read the desk: those of one window size share a page, started once the
// position is filed.
let started: Map<string, Page>;
beforeAll(async () => {
  await fileIntoThreeBooks();
  started = new Map(await Promise.all(SIZES.map(async (size) => [size.name, await openPositions(size)] as const)));
});
afterAll(async () => {
  await Promise.all([...(started?.values() ?? [])].map((p) => p.context().close()));
});
const pageAt = (size: Size) => started.get(size.name)!;

/** Three strategies on one option position, so its Symbol cell carries three dots beside the symbol. */
async function fileIntoThreeBooks(): Promise<void> {
  const call = async (path: string, body: unknown) => {
    const res = await fetch(`${sidecar.origin}/api${path}`, {
      method: 'POST',
      headers: { 'X-API-Key': sidecar.apiKey, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    expect(res.status).toBe(200);
    return res.json() as Promise<Record<string, unknown>>;
  };
  const res = await fetch(`${sidecar.origin}/api/positions?account=${SYNCED_ACCOUNT}`, { headers: { 'X-API-Key': sidecar.apiKey } });
  const rows = (await res.json()) as Array<{ id: number; symbol: string; underlying_symbol: string }>;
  const jpm = rows.find((r) => r.underlying_symbol === 'JPM' && r.symbol !== 'JPM')!;
  for (const [name, color] of [['Income', '#f59e0b'], ['Hedges', '#0ea5e9'], ['Wheel', '#22c55e']]) {
    const book = await call('/books', { account: SYNCED_ACCOUNT, name, color });
    await call(`/positions/${jpm.id}/strategy`, { strategy_id: book.id });
  }
}


/** Symbol cells whose symbol or dots reach past the cell's inner box (cut off or under an ellipsis). */
function cutSymbols(page: Page): Promise<string[]> {
  return page.locator('tbody tr td:first-child').evaluateAll((tds) =>
    tds
      .filter((td) => {
        const style = getComputedStyle(td);
        const right = td.getBoundingClientRect().right - (parseFloat(style.paddingRight) || 0) + 1;
        const parts = [...td.querySelectorAll('[data-symbol-text], [data-book-dot]')];
        return td.scrollWidth > td.clientWidth + 1 || parts.some((p) => p.getBoundingClientRect().right > right);
      })
      .map((td) => td.textContent ?? ''),
  );
}

describe('option symbols', () => {
  it.each(SIZES)('are whole, strategy dots and all, at $name', async (size) => {
    const page = pageAt(size);
    const dots = page.locator('[data-book-dot]');
    await expect.poll(() => dots.count()).toBe(3);
    const filed = page.locator('tbody tr', { has: dots.first() }).locator('td').first();
    expect(await filed.innerText()).toMatch(/^JPM +\d{6}P\d{8}$/);
    expect(await cutSymbols(page)).toEqual([]);
  });
});

describe('the toolbar', () => {
  /** The toolbar's summary and controls as boxes in page pixels. */
  async function toolbarBoxes(page: Page) {
    return page.getByTestId('positions-summary').evaluate((summary) => {
      const box = (el: Element) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      const controls = summary.nextElementSibling!;
      const lineHeight = parseFloat(getComputedStyle(summary).lineHeight) || 16;
      return { summary: box(summary), summaryLines: Math.round(summary.getBoundingClientRect().height / lineHeight), items: [...controls.children].map(box), bar: box(summary.parentElement!) };
    });
  }

  it('keeps the summary and every control on one line at 1440 × 900', async () => {
    const page = pageAt(SIZES[0]!);
    const { summary, summaryLines, items } = await toolbarBoxes(page);
    expect(summaryLines).toBe(1);
    const middle = (b: { top: number; bottom: number }) => (b.top + b.bottom) / 2;
    for (const item of items) expect(Math.abs(middle(item) - middle(summary))).toBeLessThan(3);
  });

  it.each(SIZES.slice(1))('wraps tidily at $name: a one-line summary, nothing overlapping, nothing outside the bar', async (size) => {
    const page = pageAt(size);
    const { summary, summaryLines, items, bar } = await toolbarBoxes(page);
    expect(summaryLines).toBe(1);
    const overlap = (a: typeof summary, b: typeof summary) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const all = [summary, ...items.filter((b) => b.right - b.left > 1)];
    for (let i = 0; i < all.length; i++) {
      expect(all[i]!.left).toBeGreaterThanOrEqual(bar.left);
      expect(all[i]!.right).toBeLessThanOrEqual(bar.right + 0.5);
      for (let j = i + 1; j < all.length; j++) expect(overlap(all[i]!, all[j]!)).toBe(false);
    }
  });
});

describe('views', () => {
  it.each(SIZES)('saves Positions at $name in both themes', async (size) => {
    const page = pageAt(size);
    for (const theme of ['dark', 'light'] as const) {
      await restartIn(page, size, theme);
      await expect.poll(() => page.locator('[data-book-dot]').count()).toBe(3);
      await saveView(page, `positions-fit-${size.name}`, { theme, zoom: size.zoom });
    }
  });
});
