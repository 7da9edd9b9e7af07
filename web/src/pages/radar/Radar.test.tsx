import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppProviders } from '../../app/AppProviders';
import { jsonResponse } from '../../test/fakeFetch';
import { installFakeHost } from '../../test/fakeHost';
import { account, installFakeSidecar } from '../../test/fakeSidecar';
import { CC_SERVED_DEFAULTS, putFilterValues } from '../../test/screenParams';
import Radar from '../Radar';
import type { RunLog } from './useRunSlot';
import type { Watchlist } from './watchlists';

const list = (id: number, name: string, owner: string, item_count = 0): Watchlist => ({ id, name, owner, color: null, item_count });
const LISTS = [list(1, 'Put Screen', 'brask', 2), list(2, 'Covered Call Screen', 'zilo'), list(3, 'Long Call Screen', 'zilo_lc'), list(10, 'Tech', 'user', 1), list(11, 'Banks', 'user', 2)];

const idle = (last_completed: string | null = null): RunLog => ({ running: false, lines: [], elapsed_seconds: 0, last_completed });

interface DeskOptions {
  items?: Record<number, { symbol: string }[]>;
  logs?: Partial<Record<'brask' | 'zilo/radar' | 'zilo/long-call', RunLog>>;
  tradier?: boolean;
}

function setUp(options: DeskOptions = {}) {
  installFakeHost('main');
  const desk = installFakeSidecar({ accounts: [account('5WT001', 'Individual')] });
  const logs: Record<string, RunLog> = { brask: idle(), 'zilo/radar': idle(), 'zilo/long-call': idle(), ...options.logs };
  desk.override('GET', '/watchlists', () => jsonResponse(LISTS));
  desk.override('GET', '/credentials/status', () => jsonResponse({ TRADIER_TOKEN: options.tradier ?? false, ANTHROPIC_API_KEY: false }));
  desk.override('GET', '/brask/recommendations', () => jsonResponse([]));
  desk.override('GET', '/zilo/radar', () => jsonResponse([]));
  desk.override('GET', '/zilo/long-call', () => jsonResponse([]));
  for (const kind of Object.keys(logs)) desk.override('GET', `/${kind}/run/log`, () => jsonResponse(logs[kind]));
  for (const l of LISTS) desk.override('GET', `/watchlists/${l.id}/items`, () => jsonResponse(options.items?.[l.id] ?? []));
  return { desk, logs };
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount() {
  render(
    <MemoryRouter initialEntries={['/radar']}>
      <AppProviders>
        <Radar />
      </AppProviders>
    </MemoryRouter>,
  );
  await advance();
}

const panel = () => screen.getByRole('navigation', { name: 'Watch lists' });
const main = () => screen.getByTestId('radar-main');

vi.setConfig({ testTimeout: 20000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-03-04T15:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('selection', () => {
  it('with nothing stored shows the first list without remembering it; a click remembers', async () => {
    setUp();
    await mount();
    expect(main().textContent).toContain('Click a row to see put recommendations');
    expect(localStorage.getItem('watchlist_selected_id')).toBeNull();
    fireEvent.click(within(panel()).getByText('Banks'));
    expect(localStorage.getItem('watchlist_selected_id')).toBe('11');
  });

  it('a stored list that no longer exists shows the prompt, and the panel still loads', async () => {
    localStorage.setItem('watchlist_selected_id', '77');
    setUp();
    await mount();
    expect(main().textContent).toBe('Select a list or create one');
    expect(within(panel()).getByText('Tech')).toBeTruthy();
    expect(within(panel()).getByText('Long Call Screen')).toBeTruthy();
  });

  it('a late answer for a list no longer selected never shows in the one now selected', async () => {
    localStorage.setItem('watchlist_selected_id', '10');
    const { desk } = setUp({ items: { 11: [{ symbol: 'JPM' }, { symbol: 'BAC' }] } });
    let answerTech: (r: Response) => void = () => {};
    desk.override('GET', '/watchlists/10/items', () => new Promise<Response>((resolve) => (answerTech = resolve)));
    await mount();
    expect(main().textContent).toBe('Loading…');
    fireEvent.click(within(panel()).getByText('Banks'));
    await advance();
    expect(screen.getByTestId('watchlist-count').textContent).toBe('2 symbols');
    answerTech(jsonResponse([{ symbol: 'AAPL' }, { symbol: 'MSFT' }, { symbol: 'NVDA' }]));
    await advance();
    expect(screen.getByTestId('watchlist-count').textContent).toBe('2 symbols');
    expect(main().textContent).toContain('JPM');
    expect(main().textContent).not.toContain('AAPL');
  });
});

describe('watch-list panel', () => {
  it('a user list keeps its count while the pointer is over it, beside its two icons', async () => {
    setUp();
    await mount();
    const banks = within(panel()).getByText('Banks').closest('[role="option"]') as HTMLElement;
    expect(banks.textContent).toBe('⠿Banks2');
    fireEvent.mouseEnter(banks);
    expect(within(banks).getByTitle('Rename')).toBeTruthy();
    expect(within(banks).getByTitle('Delete list')).toBeTruthy();
    expect(banks.textContent).toBe('⠿Banks2✎✕');
    fireEvent.mouseLeave(banks);
    expect(within(banks).queryByTitle('Rename')).toBeNull();
  });
});

describe('runs', () => {
  it('a long-call run already going shows its running time at once, then reloads the results when its log ends', async () => {
    localStorage.setItem('watchlist_selected_id', '3');
    const { desk, logs } = setUp({ tradier: true, logs: { 'zilo/long-call': { running: true, lines: ['[10:00:00] 800 candidates to evaluate (price $5–$60)'], elapsed_seconds: 42, last_completed: null } } });
    await mount();
    expect(screen.getByRole('button', { name: /Running — 42s/ }).getAttribute('title')).toBe('View Long Call Screen progress');
    await advance(3000);
    expect(screen.getByRole('button', { name: /Running — 45s/ })).toBeTruthy();
    const loadsBefore = desk.calls('GET', '/zilo/long-call').length;
    logs['zilo/long-call'] = { running: false, lines: ['[10:20:00] Done: 1/800 had LEAPS candidates, 1 with ≥1 passing filter, 5 total.'], elapsed_seconds: 1200, last_completed: '2026-03-04T14:59:00Z' };
    await advance(2000);
    expect(screen.getByRole('button', { name: '↻ Run Scan' })).toBeTruthy();
    expect(desk.calls('GET', '/zilo/long-call').length).toBe(loadsBefore + 1);
    expect(screen.getByTestId('last-run').textContent).toBe('Last run 1m ago');
  });

  it('Stop in the progress dialog ends following the run and keeps the results on screen', async () => {
    localStorage.setItem('watchlist_selected_id', '3');
    const { desk } = setUp({ tradier: true, logs: { 'zilo/long-call': { running: true, lines: [], elapsed_seconds: 5, last_completed: null } } });
    desk.override('POST', '/zilo/long-call/run/stop', () => jsonResponse({ status: 'stopped' }));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /Running — 5s/ }));
    const dialog = screen.getByRole('dialog', { name: 'Long Call Screen Running' });
    expect(within(dialog).getByTestId('run-progress-log').textContent).toBe('Waiting for output…');
    const loadsBefore = desk.calls('GET', '/zilo/long-call').length;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Stop' }));
    await advance();
    expect(desk.calls('POST', '/zilo/long-call/run/stop')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: '↻ Run Scan' })).toBeTruthy();
    await advance(10000);
    expect(desk.calls('GET', '/zilo/long-call').length).toBe(loadsBefore);
  });

  it('a refused start (rate limit) leaves "↻ Run Scan" and follows nothing', async () => {
    localStorage.setItem('watchlist_selected_id', '2');
    const { desk } = setUp();
    desk.override('POST', '/zilo/radar/run', () => jsonResponse({ detail: 'Rate limit exceeded: max 5 requests per 600s' }, 429));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '↻ Run Scan' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Run Scan' }));
    await advance(6000);
    expect(desk.calls('POST', '/zilo/radar/run')).toHaveLength(1);
    expect(screen.getByRole('button', { name: '↻ Run Scan' })).toBeTruthy();
    expect(desk.calls('GET', '/zilo/radar/run/log')).toHaveLength(1);
  });

  it('a covered-call run started in owned mode reloads the mode chosen meanwhile when it ends', async () => {
    localStorage.setItem('watchlist_selected_id', '2');
    const { desk, logs } = setUp();
    desk.override('POST', '/zilo/radar/run', () => {
      logs['zilo/radar'] = { running: true, lines: [], elapsed_seconds: 0, last_completed: null };
      return jsonResponse({ status: 'started' });
    });
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '↻ Run Scan' }));
    const confirm = screen.getByRole('dialog');
    expect(within(confirm).getByText('Run Covered Call Screen — Owned?')).toBeTruthy();
    fireEvent.click(within(confirm).getByRole('button', { name: 'Run Scan' }));
    await advance();
    expect(desk.calls('POST', '/zilo/radar/run')[0]!.body).toMatchObject({ mode: 'owned', overrides: { dte_max: 45, yield_min: 4 } });
    fireEvent.click(screen.getByRole('button', { name: 'Buy-Write' }));
    expect(localStorage.getItem('cc_mode')).toBe('buy_write');
    logs['zilo/radar'] = { running: false, lines: ['Done: 1/1 positions had candidates, 5 total options, 2 passed filter.'], elapsed_seconds: 70, last_completed: '2026-03-04T15:00:00Z' };
    await advance(5000);
    const modes = desk.calls('GET', '/zilo/radar').map((r) => new URL(r.url, 'http://x').searchParams.get('mode'));
    expect(modes).toEqual(['owned', 'buy_write', 'buy_write']);
  });

  it('the put screen: Tradier missing disables the run; with it, Core sends its overrides and stores both objects', async () => {
    localStorage.setItem('watchlist_selected_id', '1');
    localStorage.setItem('brask_params_edge', JSON.stringify({ dte_max: 30 }));
    const { desk } = setUp({ tradier: true });
    desk.override('POST', '/brask/run', () => jsonResponse({ status: 'started' }));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '↻ Run Scan' }));
    const confirm = screen.getByRole('dialog');
    expect(within(confirm).getByText('Edge Parameters').textContent).toBe('Edge Parameters •');
    expect(within(confirm).getByText('Core Parameters').textContent).toBe('Core Parameters');
    fireEvent.click(within(confirm).getByText('Core Parameters'));
    const ivMin = within(confirm).getByLabelText('IV Min') as HTMLInputElement;
    expect(ivMin.value).toBe('25');
    fireEvent.change(ivMin, { target: { value: '30' } });
    expect(localStorage.getItem('brask_params_core')).toBeNull();
    fireEvent.click(within(confirm).getByRole('button', { name: 'Core' }));
    await advance();
    const body = desk.calls('POST', '/brask/run')[0]!.body as Record<string, unknown>;
    expect(body).toMatchObject({ mode: 'Core', core_overrides: { iv_min: 0.3 } });
    expect(body).not.toHaveProperty('edge_overrides');
    expect(JSON.parse(localStorage.getItem('brask_params_core')!)).toMatchObject({ iv_min: 0.3 });
    expect(JSON.parse(localStorage.getItem('brask_params_edge')!)).toMatchObject({ dte_max: 30, iv_min: 0.5 });
    expect(screen.getByRole('button', { name: /Running — 0s/ }).getAttribute('title')).toBe('View Radar report progress');
  });

  it('the put screen judges its best picks by the values of the run that chose them', async () => {
    localStorage.setItem('watchlist_selected_id', '1');
    const { desk } = setUp({
      items: { 1: [{ symbol: 'PLTR' }] },
      logs: { brask: { ...idle(), params: putFilterValues({ premium_min: 0.25, spread_max: 0.2 }) } },
    });
    desk.override('GET', '/brask/recommendations', () =>
      jsonResponse([{ symbol: 'PLTR', price: 50, puts: [{ filter_mode: 'Core', strike_suggested: 45, premium_suggested: 0.3, bid_ask_spread_pct: 0.22, open_interest: 100 }] }]),
    );
    await mount();
    fireEvent.click(main().querySelector<HTMLElement>('tr[data-symbol="PLTR"]')!);
    const checks = [...main().querySelectorAll('tr[data-symbol="PLTR"] + tr div')].map((d) => d.textContent).filter((t) => /^[✓✗?]/.test(t ?? ''));
    expect(checks).toEqual(expect.arrayContaining(['✓Min premium (≥$0.25)', '✗Bid-ask spread (≤20%)', '✓Open interest (≥100)']));
  });

  it.each<[string, RunLog, string, number | undefined]>([
    ['the covered-call spread limit is the one the sidecar serves', { ...idle(), defaults: CC_SERVED_DEFAULTS }, '18', 0.18],
    ['without it the run leaves the limit to the sidecar', idle(), '', undefined],
  ])('%s', async (_name, log, shown, sent) => {
    localStorage.setItem('watchlist_selected_id', '2');
    const { desk } = setUp({ logs: { 'zilo/radar': log } });
    desk.override('POST', '/zilo/radar/run', () => jsonResponse({ status: 'started' }));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '↻ Run Scan' }));
    const confirm = screen.getByRole('dialog');
    // The served value is the default: the section shows no change.
    expect(within(confirm).getByText('Parameters').textContent).toBe('Parameters');
    fireEvent.click(within(confirm).getByText('Parameters'));
    expect((within(confirm).getByLabelText('Max Spread') as HTMLInputElement).value).toBe(shown);
    fireEvent.click(within(confirm).getByRole('button', { name: 'Run Scan' }));
    await advance();
    const overrides = (desk.calls('POST', '/zilo/radar/run')[0]!.body as { overrides: Record<string, unknown> }).overrides;
    expect(overrides.spread_max).toBe(sent);
    expect(overrides).toMatchObject({ dte_max: 45, oi_min: 20 });
  });

  it('a put screen whose last run found no universe says when it ran and why it is empty', async () => {
    localStorage.setItem('watchlist_selected_id', '1');
    const { desk, logs } = setUp({ tradier: true });
    desk.override('POST', '/brask/run', () => {
      logs.brask = { running: true, lines: [], elapsed_seconds: 0, last_completed: null };
      return jsonResponse({ status: 'started' });
    });
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '↻ Run Scan' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Both' }));
    await advance();
    logs.brask = {
      running: false,
      lines: [
        '[14:00:01] Stage 1: Building merged universe ($10–$500, modes: Core + Edge)...',
        '[14:00:09] Universe unavailable: the index member pages could not be fetched — 0 candidates.',
        '[14:00:09] Put Screen complete — 0 evaluated | 0 passed | 0 picks',
      ],
      elapsed_seconds: 9,
    };
    await advance(5000);
    expect(screen.getByTestId('last-run').textContent).toBe('Last run just now');
    expect(screen.getByTestId('last-outcome').textContent).toBe('⚠ Last run: Universe unavailable: the index member pages could not be fetched — 0 candidates.');
  });

  it('a failed run that ended before the page opened (the sidecar restarted since) tells when it ended', async () => {
    setUp({
      tradier: true,
      logs: {
        brask: {
          running: false,
          lines: ['[14:58:00] Stage 1: Building merged universe ($10–$500, modes: Core + Edge)...', 'ERROR: database is locked'],
          elapsed_seconds: 0,
          last_run: { finished_at: '2026-03-04T14:58:00Z', status: 'failed', outcome: 'ERROR: database is locked' },
        },
      },
    });
    await mount();
    expect(screen.getByTestId('last-run').textContent).toBe('Last run 2m ago');
    expect(screen.getByTestId('last-outcome').textContent).toBe('⚠ Last run: ERROR: database is locked');
  });

  it('the outcome of a run that ended before the page opened shows at once', async () => {
    localStorage.setItem('watchlist_selected_id', '3');
    setUp({ tradier: true, logs: { 'zilo/long-call': { running: false, lines: ['[10:20:00] Done: 1/800 had LEAPS candidates, 1 with ≥1 passing filter, 5 total.'], elapsed_seconds: 1200, last_completed: '2026-03-04T14:59:00Z' } } });
    await mount();
    expect(screen.getByTestId('last-run').textContent).toBe('Last run 1m ago');
    expect(screen.getByTestId('last-outcome').textContent).toBe('Last run: Done: 1/800 had LEAPS candidates, 1 with ≥1 passing filter, 5 total.');
  });
});
