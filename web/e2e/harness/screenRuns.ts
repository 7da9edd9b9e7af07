// Scripted run slots: the screens' run routes (start, stop, run log) are answered here, one
// scripted slot per screen, so a page test can hold a run at any step of its progress. The
// sidecar's own run slots and children are tested beside the sidecar.

import type { Route } from 'playwright-core';
import type { TamselApp } from './app';
import type { Sidecar } from './sidecar';

export type ScreenRunKind = 'brask' | 'zilo/radar' | 'zilo/long-call';

export interface ScriptedRun {
  running: boolean;
  lines: string[];
  startedAt: number | null;
  lastCompleted: string | null;
  /** Bodies of the start requests, as sent. */
  starts: unknown[];
  stops: number;
}

const KINDS: readonly ScreenRunKind[] = ['brask', 'zilo/radar', 'zilo/long-call'];
const HAS_STOP: ReadonlySet<ScreenRunKind> = new Set(['brask', 'zilo/long-call']);

function utcNow(): string {
  return new Date().toISOString().slice(0, 19) + 'Z';
}

export class ScreenRunStandIns {
  readonly runs = new Map<ScreenRunKind, ScriptedRun>(
    KINDS.map((k) => [k, { running: false, lines: [], startedAt: null, lastCompleted: null, starts: [], stops: 0 }]),
  );

  constructor(private readonly sidecar: Sidecar) {}

  run(kind: ScreenRunKind): ScriptedRun {
    return this.runs.get(kind)!;
  }

  /** Lines the scripted child writes while it runs. */
  print(kind: ScreenRunKind, ...lines: string[]): void {
    this.run(kind).lines.push(...lines);
  }

  /** The scripted child ends after writing `lines`. */
  finish(kind: ScreenRunKind, ...lines: string[]): void {
    const run = this.run(kind);
    run.lines.push(...lines);
    run.running = false;
    if (kind !== 'brask') run.lastCompleted = utcNow();
  }

  private start(kind: ScreenRunKind, body: unknown): { status: string } {
    const run = this.run(kind);
    run.starts.push(body);
    if (run.running) return { status: 'already_running' };
    Object.assign(run, { running: true, lines: [], startedAt: Date.now() });
    return { status: 'started' };
  }

  private answer(kind: ScreenRunKind, action: 'start' | 'stop' | 'log', body: unknown): unknown {
    const run = this.run(kind);
    if (action === 'start') return this.start(kind, body);
    if (action === 'stop') {
      run.stops += 1;
      if (!run.running) return { status: 'not_running' };
      run.running = false;
      return { status: 'stopped' };
    }
    const log: Record<string, unknown> = {
      running: run.running,
      lines: run.lines.slice(-60),
      elapsed_seconds: run.startedAt === null ? 0 : Math.floor((Date.now() - run.startedAt) / 1000),
    };
    if (kind !== 'brask') log.last_completed = run.lastCompleted;
    return log;
  }

  private routeOf(pathname: string): { kind: ScreenRunKind; action: 'start' | 'stop' | 'log' } | null {
    for (const kind of KINDS) {
      const base = `/api/${kind}/run`;
      if (pathname === base) return { kind, action: 'start' };
      if (pathname === `${base}/log`) return { kind, action: 'log' };
      if (pathname === `${base}/stop` && HAS_STOP.has(kind)) return { kind, action: 'stop' };
    }
    return null;
  }

  /** Answers the run routes of the app's windows; install before the page that uses them loads. */
  async install(app: TamselApp): Promise<void> {
    const { origin } = this.sidecar;
    await app.context.route(
      (url) => url.origin === origin && this.routeOf(url.pathname) !== null,
      (route) => this.handle(route).catch(() => {}),
    );
  }

  private async handle(route: Route): Promise<void> {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.continue();
    const target = this.routeOf(new URL(request.url()).pathname)!;
    const body = request.postData() ? (JSON.parse(request.postData()!) as unknown) : undefined;
    const origin = request.headers().origin;
    return route.fulfill({
      status: 200,
      headers: { 'Content-Type': 'application/json', ...(origin ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : {}) },
      body: JSON.stringify(this.answer(target.kind, target.action, body)),
    });
  }

  /** Starts a run through its route from outside the page, as another window would have. */
  startOutsidePage(kind: ScreenRunKind, body: unknown = {}): Promise<unknown> {
    return Promise.resolve(this.start(kind, body));
  }
}
