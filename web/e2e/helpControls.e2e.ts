// Every help article against the page it describes: each name an article sets in bold is a
// control, caption or column of that page, and the test finds it there as the short text of one
// of its elements or a control's accessible name, tooltip or placeholder (a sentence that
// mentions the name does not count), on the fixture desk and the real sidecar. An article that
// names something the page does not have fails here.

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HELP_ARTICLES } from '../src/help/articles';
import type { HelpArticle } from '../src/help/helpSearch';
import { boldNames, CONTROL_TEXT_MAX, missingControls } from '../src/help/articleNames';
import { TEST_ANTHROPIC_KEY } from './harness/anthropicStub';
import { TamselApp, launchBrowser } from './harness/app';
import { buildFixtureDesk, SYNCED_ACCOUNT } from './harness/desk';
import { makeTempDir, startSidecar, type Sidecar } from './harness/sidecar';

let browser: Browser;
let sidecar: Sidecar;

beforeAll(async () => {
  const dataDir = makeTempDir('help-controls');
  await buildFixtureDesk(dataDir);
  [browser, sidecar] = await Promise.all([
    launchBrowser(),
    // The key makes the assistant's controls show; no question is sent to a model here.
    startSidecar({ dataDir, apiKey: 'help-controls-key', env: { ANTHROPIC_API_KEY: TEST_ANTHROPIC_KEY } }),
  ]);
});

afterAll(async () => {
  await Promise.all([browser?.close(), sidecar?.stop()]);
});

const SETTINGS_GROUPS = ['Connections', 'Intelligence', 'Trading', 'Display', 'Storage', 'Sync', 'Mobile'];

/** Where an article's page is and what to open on it before reading it. */
interface Place {
  path: string;
  /** The Settings drawer, every group open. */
  settings?: boolean;
  /** Buttons (the first whose accessible name holds the text) pressed in turn, to open what they open. */
  press?: string[];
  /** The chat widget opened. */
  chat?: boolean;
  /** Local storage besides the account and the drawer's groups. */
  storage?: Record<string, string>;
}

const PLACES: Record<string, Place> = {
  welcome: { path: '/dashboard' },
  // The TastyTrade and then the Alpaca form.
  setup: { path: '/dashboard', settings: true, press: ['Configure', 'Configure'] },
  dashboard: { path: '/dashboard', press: ['Customize'], storage: { orvell_settings: JSON.stringify({ expiringDte: 21 }) } },
  positions: { path: '/positions' },
  trades: { path: '/trades', press: ['Columns'] },
  calendar: { path: '/calendar' },
  performance: { path: '/performance', press: ['Customize'] },
  radar: { path: '/radar' },
  reports: { path: '/reports' },
  intel: { path: '/intel' },
  strategies: { path: '/positions', settings: true },
  tamsel: { path: '/dashboard', chat: true },
  popouts: { path: '/dashboard' },
  filters: { path: '/dashboard' },
  appearance: { path: '/dashboard', settings: true, press: ['Customize Colors'] },
  'api-keys': { path: '/dashboard', settings: true, press: ['Configure', 'Configure'] },
  'data-settings': { path: '/dashboard', settings: true },
  backup: { path: '/dashboard', settings: true },
  'csv-import': { path: '/dashboard', settings: true },
  icloud: { path: '/dashboard', settings: true },
  'reset-defaults': { path: '/dashboard', settings: true },
  // The pairing dialog shows the Tailscale address row.
  'remote-access': { path: '/dashboard', settings: true, press: ['Pair Device'] },
  updates: { path: '/help', storage: { 'help:activeId': 'updates' } },
};

/** The short texts of the page's elements and the names, tooltips and placeholders of its controls. */
async function controlTexts(page: Page): Promise<string[]> {
  return page.evaluate((max) => {
    const out: string[] = [];
    for (const el of document.body.querySelectorAll('*')) {
      const text = (el.textContent ?? '').trim();
      if (text && text.length <= max * 2) out.push(text);
      for (const attr of ['title', 'aria-label', 'placeholder']) {
        const v = el.getAttribute(attr);
        if (v) out.push(v);
      }
    }
    return out;
  }, CONTROL_TEXT_MAX);
}

/** What is done on a place's page after it starts, step by step. */
type Step = { settings: true } | { press: string } | { chat: true };

function stepsOf(place: Place): Step[] {
  return [
    ...(place.settings ? [{ settings: true } as const] : []),
    ...(place.press ?? []).map((name) => ({ press: name })),
    ...(place.chat ? [{ chat: true } as const] : []),
  ];
}

/** Whether `next` is reached by going on from `place`: the same start, then more steps after those of `place`. */
function goesOn(place: Place, next: Place): boolean {
  const start = (p: Place) => JSON.stringify([p.path, p.storage ?? {}]);
  const [from, to] = [stepsOf(place), stepsOf(next)].map((steps) => steps.map((step) => JSON.stringify(step)));
  return start(place) === start(next) && from!.length <= to!.length && from!.every((step, i) => step === to![i]);
}

const stepName = (step: Step) => ('settings' in step ? 'in Settings' : 'press' in step ? `"${step.press}" pressed` : 'the chat open');

async function take(page: Page, step: Step): Promise<void> {
  if ('settings' in step) {
    // Every group open, as the drawer finds them stored when it opens.
    await page.evaluate((groups) => localStorage.setItem('settings.expandedGroups', JSON.stringify(Object.fromEntries(groups.map((g) => [g, true])))), SETTINGS_GROUPS);
    await page.getByRole('button', { name: 'SETTINGS' }).click();
    // A hook opens the place, so a locator waits (expect.poll is for tests only).
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await page.waitForLoadState('networkidle');
  } else if ('press' in step) {
    await page.getByRole('button', { name: step.press }).first().click();
  } else {
    const open = page.getByRole('button', { name: /^Chat with / }).first();
    await open.waitFor();
    await open.click();
  }
}

async function openPlace(place: Place): Promise<TamselApp> {
  const app = await TamselApp.open(browser, { sidecar, apiKey: sidecar.apiKey, path: place.path, localStorage: place.storage, label: place.path === '/help' ? 'popout-help' : undefined });
  // The desktop program's answers behind the Sync and Mobile groups.
  app.respond('get_sync_status', () => ({ mode: 'local', path: '/Users/trader/Library/Application Support/Tamsel', icloud_available: true, db_exists: false }));
  app.respond('get_remote_access', () => ({ enabled: true, port: 8787 }));
  // What the pairing dialog shows: the Mac's addresses, the port and a key.
  app.respond('get_pairing_info', () => ({ lan: '192.168.1.20', ts: '100.64.0.7', port: 8787, key: 'pairing-key' }));
  const page = app.main;
  if (place.path !== '/help') {
    await page.getByTestId(`account-${SYNCED_ACCOUNT}`).click();
    // The page's own requests have answered.
    await page.waitForLoadState('networkidle');
  }
  for (const step of stepsOf(place)) await take(page, step);
  return app;
}

interface PlaceArticles {
  place: Place;
  articles: HelpArticle[];
}

/** The articles whose places are the same, in the order of the articles. */
function byPlace(): PlaceArticles[] {
  const groups = new Map<string, PlaceArticles>();
  for (const article of HELP_ARTICLES) {
    const place = PLACES[article.id];
    if (!place) continue;
    const key = JSON.stringify(place);
    const group = groups.get(key) ?? { place, articles: [] };
    group.articles.push(article);
    groups.set(key, group);
  }
  return [...groups.values()];
}

/** The places in runs where each goes on from the one before it on the same page. */
function inRuns(): Array<{ path: string; places: PlaceArticles[] }> {
  const runs: Array<{ path: string; places: PlaceArticles[] }> = [];
  for (const group of byPlace()) {
    const run = runs.find((r) => goesOn(r.places.at(-1)!.place, group.place));
    if (run) run.places.push(group);
    else runs.push({ path: group.place.path, places: [group] });
  }
  return runs;
}

describe('help articles name what their pages have', () => {
  it('every article has a place to be checked', () => {
    expect(HELP_ARTICLES.map((a) => a.id).filter((id) => !PLACES[id])).toEqual([]);
  });

  // The checks only read the page, so the articles of one place share a page opened once, and a
  // place reached from another by more steps takes them on the other's page once its articles
  // are checked.
  describe.each(inRuns())('$path', ({ places }) => {
    let app: TamselApp | undefined;
    afterAll(async () => {
      await app?.close();
    });

    for (const [i, { place, articles }] of places.entries()) {
      describe(stepsOf(place).map(stepName).join(', ') || 'as it starts', () => {
        beforeAll(async () => {
          if (!app) {
            app = await openPlace(place);
            return;
          }
          for (const step of stepsOf(place).slice(stepsOf(places[i - 1]!.place).length)) await take(app.main, step);
        });

        it.each(articles.map((a) => ({ title: a.title, content: a.content })))('$title', async ({ content }) => {
          const names = boldNames(content);
          // Panels fill in as their answers come: poll until every name is there, or show the missing.
          await expect.poll(async () => missingControls(names, await controlTexts(app!.main))).toEqual([]);
        });
      });
    }
  });
});
