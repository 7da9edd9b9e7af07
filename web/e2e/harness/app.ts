// The built page in headless Chromium with a fake shell host, against a real sidecar.
//
// The page is served from the origin http://localhost:5173 (one the sidecar's CORS list
// allows) by request interception, so no server and no fixed port are needed; requests to
// any host other than 127.0.0.1 are aborted.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page, type Request, type Route } from 'playwright-core';
import { chromiumBinary, DIST_DIR, RELEASE_FEED_URL } from './paths';
import type { Sidecar } from './sidecar';
import { isNoRouteAnswer, standInFor } from './standIns';
import type { Stub } from './stubs';

export const APP_ORIGIN = 'http://localhost:5173';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-proxy-server',
];

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

const FAKE_HOST_SCRIPT = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fakeHostInit.js'), 'utf8');

export async function launchBrowser(): Promise<Browser> {
  if (!fs.existsSync(path.join(DIST_DIR, 'index.html'))) {
    throw new Error(`no end-to-end build of the page in ${DIST_DIR}: run "npm run build:e2e" (or "npm run e2e", which makes it)`);
  }
  return chromium.launch({ executablePath: chromiumBinary(), headless: true, args: CHROMIUM_ARGS });
}

export interface InvokeCall {
  label: string;
  command: string;
  args: Record<string, unknown>;
}

export interface EmitRecord {
  label: string;
  event: string;
  payload: unknown;
}

/** Answers a command, or throws its error text. */
export type Responder = (args: Record<string, unknown>, label: string) => unknown;

export interface AppOptions {
  /** The sidecar the page talks to; its port is injected unless `injectPort` is false. */
  sidecar: Sidecar;
  /** The first window's label. */
  label?: string;
  /** Inject `__ORVELL_API_PORT__` (the desktop program does; a plain browser does not). */
  injectPort?: boolean;
  /** The injected `__ORVELL_API_KEY__` ("" as in a first run). */
  apiKey?: string;
  /** `__ORVELL_FIRST_RUN__` of the main window. */
  firstRun?: boolean;
  /** Local storage of the page's origin at the start. */
  localStorage?: Record<string, string>;
  /** The path the first window opens (the shell always loads "/"). */
  path?: string;
  /** The program's version, as the shell's `plugin:app|version` answers it. */
  version?: string;
  /** The stub that answers the build's release feed; without one the feed cannot be reached. */
  releaseFeed?: Stub;
}

/** The version of the desktop program the page runs in, unless a test names another. */
export const APP_VERSION = '1.0.13';

/** Every app a test opened; the e2e setup screenshots them when the test failed and closes them. */
export const openApps = new Set<TamselApp>();

function text(status: number, body: string, contentType: string, origin: string | undefined): Parameters<Route['fulfill']>[0] {
  const headers: Record<string, string> = { 'Content-Type': contentType };
  if (origin) {
    headers['Access-Control-Allow-Origin'] = origin;
    headers.Vary = 'Origin';
  }
  return { status, headers, body };
}

function json(status: number, body: unknown, origin: string | undefined): Parameters<Route['fulfill']>[0] {
  return text(status, JSON.stringify(body), 'application/json', origin);
}

function serveStatic(route: Route, pathname: string): Promise<void> {
  const file = path.normalize(path.join(DIST_DIR, decodeURIComponent(pathname)));
  const inDist = file.startsWith(DIST_DIR + path.sep);
  if (inDist && fs.existsSync(file) && fs.statSync(file).isFile()) {
    const type = CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream';
    return route.fulfill({ status: 200, headers: { 'Content-Type': type }, body: fs.readFileSync(file) });
  }
  // Assets that do not exist are missing; every other path is a route of the single page.
  // (A route may end in a dot and letters, as /intel/brk.b does: only the page's own file types count.)
  if (pathname.startsWith('/assets/') || path.extname(pathname) in CONTENT_TYPES) return route.fulfill({ status: 404, body: '' });
  return route.fulfill({
    status: 200,
    headers: { 'Content-Type': CONTENT_TYPES['.html']! },
    body: fs.readFileSync(path.join(DIST_DIR, 'index.html')),
  });
}

/** Forwards a page request to the sidecar; a route it lacks is answered by its stand-in. */
async function toSidecar(route: Route, sidecar: Sidecar, target: URL): Promise<void> {
  const request = route.request();
  const headers = request.headers();
  const standInRequest = {
    method: request.method(),
    pathname: target.pathname,
    apiKey: headers['x-api-key'] ?? '',
    search: target.search,
    body: request.postData() ?? '',
  };
  const response = await route.fetch({ url: target.toString() });
  const standIn = standInFor(standInRequest);
  if (standIn && isNoRouteAnswer(response.status(), await response.text())) {
    const answer = await standIn(sidecar, standInRequest);
    if (answer.contentType) return route.fulfill(text(answer.status, String(answer.body), answer.contentType, headers.origin));
    return route.fulfill(json(answer.status, answer.body, headers.origin));
  }
  return route.fulfill({ response });
}

function isClosedError(err: unknown): boolean {
  const text = err instanceof Error ? err.message : String(err);
  return /has been closed|Target closed|Request context disposed|Route is already handled/i.test(text);
}

/**
 * Resolves once every one of `requests` has had its whole answer (or failed) and `page` has drawn
 * two frames since, in which it shows what those answers make it show.
 */
export async function afterAnswers(page: Page, requests: readonly Request[]): Promise<void> {
  await Promise.all(requests.map((r) => r.response().then((res) => res?.finished()).catch(() => null)));
  await page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
}

export class TamselApp {
  readonly calls: InvokeCall[] = [];
  /** Every request of the app's windows, from the first window's start on. */
  readonly requests: Request[] = [];
  readonly emits: EmitRecord[] = [];
  readonly windows = new Map<string, Page>();
  private readonly responders = new Map<string, Responder>();
  private closing = false;

  private constructor(
    readonly context: BrowserContext,
    private readonly options: Required<Omit<AppOptions, 'localStorage' | 'path' | 'label' | 'releaseFeed'>> & {
      releaseFeed?: Stub;
    },
  ) {}

  static async open(browser: Browser, options: AppOptions): Promise<TamselApp> {
    const storage = Object.entries(options.localStorage ?? {}).map(([name, value]) => ({ name, value }));
    const context = await browser.newContext({
      viewport: { width: 1440, height: 900 },
      // The page is served by interception, so Chromium cannot tell it is local itself; the
      // desktop program's webview has no such gate.
      permissions: ['local-network-access'],
      storageState: { cookies: [], origins: storage.length ? [{ origin: APP_ORIGIN, localStorage: storage }] : [] },
    });
    const app = new TamselApp(context, {
      sidecar: options.sidecar,
      injectPort: options.injectPort ?? true,
      apiKey: options.apiKey ?? '',
      firstRun: options.firstRun ?? false,
      version: options.version ?? APP_VERSION,
      releaseFeed: options.releaseFeed,
    });
    openApps.add(app);
    await app.install();
    await app.openWindow(options.label ?? 'main', options.path ?? '/');
    return app;
  }

  private async install(): Promise<void> {
    const { sidecar } = this.options;
    this.context.on('request', (r) => this.requests.push(r));
    await this.context.exposeBinding('__tamselFakeInvoke', async ({ page }, command: string, args: Record<string, unknown>) =>
      this.answer(this.labelOf(page), command, args),
    );
    // Last registered runs first: the catch-all keeps every request on this machine.
    await this.context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      return this.settle(url.hostname === '127.0.0.1' ? route.continue() : route.abort('blockedbyclient'));
    });
    await this.context.route(
      (url) => url.origin === sidecar.origin,
      (route) => {
        const request = route.request();
        const url = new URL(request.url());
        if (!standInFor({ method: request.method(), pathname: url.pathname })) return this.settle(route.continue());
        return this.settle(toSidecar(route, sidecar, url));
      },
    );
    // The build's release feed is this test's stub, when it has one.
    const feed = this.options.releaseFeed;
    if (feed) {
      const address = new URL(RELEASE_FEED_URL);
      await this.context.route(
        (url) => url.origin === address.origin && url.pathname === address.pathname,
        (route) => {
          const url = new URL(route.request().url());
          return this.settle(route.continue({ url: `${feed.origin}${url.pathname}${url.search}` }));
        },
      );
    }
    await this.context.route(
      (url) => url.origin === APP_ORIGIN,
      (route) => {
        const url = new URL(route.request().url());
        // Without the port global the page calls its own origin, as behind a development proxy.
        if (url.pathname.startsWith('/api/')) return this.settle(toSidecar(route, sidecar, new URL(url.pathname + url.search, sidecar.origin)));
        return this.settle(serveStatic(route, url.pathname));
      },
    );
  }

  /**
   * A request still in flight when its window or the whole app closes fails inside Playwright;
   * that is the end of the test, not a fault of the page, so only other failures are raised.
   */
  private settle(handling: Promise<void>): Promise<void> {
    return handling.catch((err: unknown) => {
      if (this.closing || isClosedError(err)) return;
      throw err;
    });
  }

  private labelOf(page: Page): string {
    for (const [label, p] of this.windows) if (p === page) return label;
    return 'unknown';
  }

  private async answer(label: string, command: string, args: Record<string, unknown>): Promise<{ value: unknown } | { error: string }> {
    if (command === '__emit') {
      this.emits.push({ label, event: String(args.event), payload: args.payload });
      return { value: null };
    }
    this.calls.push({ label, command, args });
    const responder = this.responders.get(command) ?? this.defaultResponder(command);
    try {
      return { value: (await responder(args, label)) ?? null };
    } catch (err) {
      return { error: err instanceof Error ? err.message : String(err) };
    }
  }

  private defaultResponder(command: string): Responder {
    switch (command) {
      case 'plugin:window|get_all_windows':
        return () => [...this.windows.keys()];
      case 'plugin:app|version':
        return () => this.options.version;
      case 'open_popout':
        return async (args) => {
          const label = String(args.label);
          if (this.windows.has(label)) await this.closeWindow(label);
          else await this.openWindow(label, '/');
          return null;
        };
      case 'store_api_key':
      case 'log_frontend_error':
      case 'open_url':
        return () => null;
      default:
        return () => {
          throw new Error(`command ${command} not found`);
        };
    }
  }

  /** Replaces the answer of a command (throw to fail it with that text). */
  respond(command: string, responder: Responder): void {
    this.responders.set(command, responder);
  }

  /** The recorded calls of one command. */
  callsOf(command: string): InvokeCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  get main(): Page {
    const page = this.windows.get('main') ?? [...this.windows.values()][0];
    if (!page) throw new Error('no window is open');
    return page;
  }

  /** Opens a window of the desktop program: its own page with the initialization script of its label. */
  async openWindow(label: string, pathname = '/'): Promise<Page> {
    const { sidecar, injectPort, apiKey, firstRun } = this.options;
    const page = await this.context.newPage();
    this.windows.set(label, page);
    page.on('close', () => {
      if (this.windows.get(label) === page) {
        this.windows.delete(label);
        void this.shellEmit('popouts-changed', null);
      }
    });
    const config = { label, port: injectPort ? sidecar.port : null, apiKey, firstRun };
    await page.addInitScript({ content: `window.__TAMSEL_FAKE_CONFIG__ = ${JSON.stringify(config)};\n${FAKE_HOST_SCRIPT}` });
    await page.goto(APP_ORIGIN + pathname);
    if (label !== 'main') await this.shellEmit('popouts-changed', null);
    return page;
  }

  async closeWindow(label: string): Promise<void> {
    await this.windows.get(label)?.close();
  }

  /** An event from the shell, reaching every window. */
  async shellEmit(event: string, payload: unknown): Promise<void> {
    if (this.closing) return;
    const page = [...this.windows.values()].find((p) => !p.isClosed());
    if (!page) return;
    try {
      await page.evaluate(([e, p]) => window.__tamselFakeShellEmit(e as string, p), [event, payload] as const);
    } catch (err) {
      // The window picked may close meanwhile (a popout toggled shut, the test ending).
      if (!this.closing && !isClosedError(err)) throw err;
    }
  }

  async close(): Promise<void> {
    this.closing = true;
    openApps.delete(this);
    await this.context.close();
  }
}

declare global {
  interface Window {
    __tamselFakeShellEmit: (event: string, payload: unknown) => void;
  }
}
