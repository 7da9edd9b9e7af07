import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppProviders } from '../../app/AppProviders';
import { DEFAULT_SETTINGS } from '../../app/settings/settings';
import { jsonResponse } from '../../test/fakeFetch';
import { installFakeHost } from '../../test/fakeHost';
import { account, installFakeSidecar } from '../../test/fakeSidecar';
import Reports from '../Reports';
import type { RunLog } from '../radar/useRunSlot';
import type { ReportEntry } from './reportRules';

const BRIEF = 'Portfolio_Report_5WT001_2026-03-04.md';
const RADAR = 'Brask_Radar_2026-03-03.md';

const REPORTS: ReportEntry[] = [
  { filename: RADAR, title: 'Brask Radar 2026-03-03', size: 900, modified: '2026-03-03T08:00:00', agent: 'Brask' },
  { filename: BRIEF, title: 'Portfolio Report Individual 2026-03-04', size: 2048, modified: '2026-03-04T09:30:00', agent: 'Orvell' },
];

const BRIEF_TEXT = [
  '# Desk Brief',
  'Lead paragraph.',
  '## Positions',
  '| Symbol | P&L | Action |',
  '|---|---:|---|',
  '| AAPL | $1,250.00 | Close |',
  '| MSFT | -$75.50 | Close target |',
  '| NVDA | $300.00 | 🔄 Evaluate Roll |',
  '',
  'See [the desk](https://example.com/desk) and [a file](file:///etc/passwd).',
  '<script>alert(1)</script>',
  '![chart](https://example.com/chart.png)',
  '## Log',
  '```',
  '## not a section',
  '```',
].join('\n');

const idle = (last_completed: string | null = null): RunLog => ({ running: false, lines: [], elapsed_seconds: 0, last_completed });

interface SetUpOptions {
  accounts?: ReturnType<typeof account>[];
  contents?: Record<string, string>;
  log?: RunLog;
}

function setUp(options: SetUpOptions = {}) {
  const { host } = installFakeHost('main');
  const desk = installFakeSidecar({ accounts: options.accounts ?? [account('5WT001', 'Individual'), account('USR-001', 'Roth')] });
  let reports = [...REPORTS];
  const contents: Record<string, string> = { [BRIEF]: BRIEF_TEXT, [RADAR]: '## 1. Only\nbody', ...options.contents };
  const state = { log: options.log ?? idle(), reports: () => reports };
  desk.override('GET', '/reports', () => jsonResponse(reports));
  for (const r of REPORTS) {
    desk.override('GET', `/reports/${r.filename}`, () =>
      contents[r.filename] === undefined ? jsonResponse({ detail: 'Report not found' }, 404) : jsonResponse({ filename: r.filename, content: contents[r.filename] }),
    );
    desk.override('DELETE', `/reports/${r.filename}`, () => {
      reports = reports.filter((x) => x.filename !== r.filename);
      return jsonResponse({ deleted: r.filename });
    });
  }
  desk.override('GET', '/brief/run/log', () => jsonResponse(state.log));
  return { desk, host, state, contents };
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount() {
  render(
    <MemoryRouter initialEntries={['/reports']}>
      <AppProviders>
        <Reports />
      </AppProviders>
    </MemoryRouter>,
  );
  await advance();
}

const list = () => screen.getByRole('listbox', { name: 'Reports' });
const entry = (filename: string) => list().querySelector(`[data-report="${filename}"]`) as HTMLElement;
const reader = () => screen.getByRole('region', { name: 'Report' });

vi.setConfig({ testTimeout: 20000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-03-04T15:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the list and the reader', () => {
  it('lists newest first with badges and meta; opening shows the sections, folding all turns the button', async () => {
    setUp();
    await mount();
    const entries = within(list()).getAllByRole('option');
    expect(entries.map((e) => e.getAttribute('data-report'))).toEqual([BRIEF, RADAR]);
    expect(within(entries[0]!).getByTestId('persona-badge').textContent).toBe('TAMSEL');
    expect(within(entries[1]!).getByTestId('persona-badge').textContent).toBe('RADAR');
    expect(entries[0]!.textContent).toContain('Portfolio Report Individual 2026-03-04');
    expect(entries[0]!.textContent).toContain('Mar 4, 2026, 09:30 AM · 2.0 KB');
    expect(screen.getByText('2 reports')).toBeTruthy();
    expect(reader().textContent).toContain('Select a report to read it');

    fireEvent.click(entry(BRIEF));
    expect(localStorage.getItem('reports:selected')).toBe(BRIEF);
    expect(reader().textContent).toBe('Loading...');
    await advance();
    const bars = within(reader()).getAllByRole('button', { expanded: true });
    expect(bars.map((b) => b.textContent)).toEqual(['▸Positions', '▸Log']);
    // The heading inside the fenced block is the block's text.
    expect(reader().querySelector('pre')?.textContent).toContain('## not a section');
    fireEvent.click(screen.getByRole('button', { name: 'Collapse all' }));
    expect(within(reader()).queryAllByRole('button', { expanded: true })).toHaveLength(0);
    expect(reader().querySelector('table')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Expand all' }));
    expect(within(reader()).getAllByRole('button', { expanded: true })).toHaveLength(2);

    // One click folds a section; a double click folds or unfolds all, from where they were.
    fireEvent.click(bars[0]!, { detail: 1 });
    expect(bars[0]!.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(bars[1]!, { detail: 1 });
    fireEvent.click(bars[1]!, { detail: 2 });
    fireEvent.doubleClick(bars[1]!);
    expect(within(reader()).queryAllByRole('button', { expanded: true })).toHaveLength(0);

    // A click on the open entry closes it.
    fireEvent.click(entry(BRIEF));
    expect(localStorage.getItem('reports:selected')).toBeNull();
    expect(reader().textContent).toContain('Select a report to read it');
  });

  it('a report of one section has no "Collapse all"; a failed load shows its text', async () => {
    const { contents } = setUp();
    delete contents[BRIEF];
    await mount();
    fireEvent.click(entry(RADAR));
    await advance();
    // A numbered title stays a title, not a list.
    expect(within(reader()).getAllByRole('button', { expanded: true }).map((b) => b.textContent)).toEqual(['▸1. Only']);
    expect(screen.queryByRole('button', { name: 'Collapse all' })).toBeNull();
    fireEvent.click(entry(BRIEF));
    await advance();
    expect(reader().textContent).toBe('Failed to load report.');
    expect(localStorage.getItem('reports:selected')).toBe(BRIEF);
  });

  it.each([
    { name: 'opens a stored report at start', stored: RADAR, shows: 'body', key: RADAR },
    { name: 'forgets a stored report that cannot be loaded', stored: 'Gone.md', shows: 'Select a report to read it', key: null },
  ])('$name', async ({ stored, shows, key }) => {
    localStorage.setItem('reports:selected', stored);
    setUp();
    await mount();
    await advance();
    expect(reader().textContent).toContain(shows);
    expect(localStorage.getItem('reports:selected')).toBe(key);
  });

  it('a desk without accounts shows a quote where the reader is empty', async () => {
    setUp({ accounts: [] });
    await mount();
    await advance();
    const quote = screen.getByTestId('random-quote');
    expect(quote.textContent).toMatch(/^❝.+— .+$/);
    expect(reader().textContent).not.toContain('Select a report');
  });
});

describe('report tables and links', () => {
  async function openBrief() {
    const ctx = setUp();
    await mount();
    fireEvent.click(entry(BRIEF));
    await advance();
    return ctx;
  }
  const column = (i: number) => [...reader().querySelectorAll('tbody tr')].map((tr) => tr.children[i]!.textContent);

  it('sorts by a header click, up then down, with React owning the rows', async () => {
    await openBrief();
    const pnl = within(reader()).getByRole('columnheader', { name: 'P&L' });
    fireEvent.click(pnl);
    expect(column(1)).toEqual(['-$75.50', '$300.00', '$1,250.00']);
    expect(pnl.getAttribute('aria-sort')).toBe('ascending');
    fireEvent.click(pnl);
    expect(column(1)).toEqual(['$1,250.00', '$300.00', '-$75.50']);
    fireEvent.click(within(reader()).getByRole('columnheader', { name: 'Symbol' }));
    expect(column(0)).toEqual(['AAPL', 'MSFT', 'NVDA']);
    expect(pnl.getAttribute('aria-sort')).toBeNull();
  });

  it('colours cells by meaning: "Close" alone, money, rolls', async () => {
    await openBrief();
    const cell = (text: string) => within(reader()).getByRole('cell', { name: text });
    expect(cell('Close').getAttribute('data-cell')).toBe('positive');
    expect(cell('Close target').getAttribute('data-cell')).toBeNull();
    expect(cell('-$75.50').getAttribute('data-cell')).toBe('money-negative');
    expect(cell('$1,250.00').style.fontWeight).toBe('700');
    expect(cell('🔄 Evaluate Roll').getAttribute('data-cell')).toBe('roll');
  });

  it('opens links through the desktop program only for web schemes; no raw HTML, pictures as links', async () => {
    const { host } = await openBrief();
    const link = within(reader()).getByRole('link', { name: 'the desk' });
    const click = fireEvent.click(link);
    expect(click).toBe(false); // The page does not navigate.
    expect(host.invoke).toHaveBeenCalledWith('open_url', { url: 'https://example.com/desk' });
    expect(within(reader()).queryByRole('link', { name: 'a file' })).toBeNull();
    expect(reader().querySelector('script')).toBeNull();
    expect(reader().textContent).toContain('<script>alert(1)</script>');
    expect(reader().querySelector('img')).toBeNull();
    expect(within(reader()).getByRole('link', { name: '🖼 chart' }).getAttribute('href')).toBe('https://example.com/chart.png');
  });
});

describe('delete', () => {
  it('"✕" asks, "Delete" removes the open report, clears the reader and reloads the list', async () => {
    const { desk } = setUp();
    await mount();
    fireEvent.click(entry(BRIEF));
    await advance();
    fireEvent.click(within(entry(BRIEF)).getByRole('button', { name: /^Delete / }));
    // The click on "✕" does not close the report.
    expect(localStorage.getItem('reports:selected')).toBe(BRIEF);
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Delete "Portfolio Report Individual 2026-03-04"?');
    const loads = desk.calls('GET', '/reports').length;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await advance();
    expect(desk.calls('DELETE', `/reports/${BRIEF}`)).toHaveLength(1);
    expect(desk.calls('GET', '/reports').length).toBe(loads + 1);
    expect(within(list()).getAllByRole('option').map((e) => e.getAttribute('data-report'))).toEqual([RADAR]);
    expect(reader().textContent).toContain('Select a report to read it');
    expect(localStorage.getItem('reports:selected')).toBeNull();
    expect(screen.getByText('1 report')).toBeTruthy();
  });

  it('a failed delete changes nothing', async () => {
    const { desk } = setUp();
    desk.override('DELETE', `/reports/${RADAR}`, () => jsonResponse({ detail: 'busy' }, 500));
    await mount();
    fireEvent.click(entry(RADAR));
    await advance();
    fireEvent.click(within(entry(RADAR)).getByRole('button', { name: /^Delete / }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await advance();
    expect(within(list()).getAllByRole('option')).toHaveLength(2);
    expect(reader().textContent).toContain('body');
  });
});

describe('generating a report', () => {
  it('sends the settings; follows the run to its end, then reloads the list', async () => {
    localStorage.setItem('orvell_settings', JSON.stringify({ briefSections: { ...DEFAULT_SETTINGS.briefSections, signalSummary: false }, rollDte: 14 }));
    const { desk, state } = setUp({ log: idle('2026-03-04T13:00:00Z') });
    desk.override('POST', '/brief/run', () => {
      state.log = { running: true, lines: [], elapsed_seconds: 0, last_completed: '2026-03-04T13:00:00Z' };
      return jsonResponse({ status: 'started' });
    });
    await mount();
    expect(screen.getByText('Last run 2h ago')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '↻ Generate Report' }));
    await advance();
    const popover = screen.getByRole('dialog', { name: 'Generate Portfolio Report' });
    expect(within(popover).getByRole('menuitemcheckbox', { name: 'All Portfolios' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(within(popover).getByRole('menuitemcheckbox', { name: 'Roth' }));
    expect(within(popover).getByRole('menuitemcheckbox', { name: 'All Portfolios' }).getAttribute('aria-checked')).toBe('false');
    fireEvent.click(within(popover).getByRole('button', { name: 'Generate' }));
    await advance();
    expect(desk.calls('POST', '/brief/run')[0]!.body).toEqual({
      accounts: ['USR-001'],
      sections: ['all_positions', 'pnl_by_underlying', 'sector_distribution', 'brask_status'],
      roll_dte: 14,
      put_close_target: 66,
      floor_breach_threshold: 25,
      tes_close_threshold: 1.5,
      cc_above_cb_close_target: 75,
      cc_below_cb_close_target: 68,
      roll_captured_ceiling: 50,
    });
    expect(screen.queryByRole('dialog', { name: 'Generate Portfolio Report' })).toBeNull();
    await advance(3000);
    fireEvent.click(screen.getByRole('button', { name: /Generating — 3s/ }));
    const modal = screen.getByRole('dialog', { name: 'Portfolio Report Generating' });
    expect(within(modal).getByTestId('brief-progress-log').textContent).toBe('Waiting for output…');

    const steps = ['A', 'B', 'C'].map((n) => `[10:00:01] Brief [${n}]... → Portfolio_Report_${n}.md`);
    state.log = { running: true, lines: ['[10:00:00] Syncing Roth... skipped — no broker', ...steps, 'ERROR x'], elapsed_seconds: 4, last_completed: null };
    await advance(2000);
    expect(within(modal).getByTestId('brief-progress-percent').textContent).toBe('50%');
    expect(within(modal).getByText('ERROR x').style.color).toBe('var(--color-negative)');
    const loads = desk.calls('GET', '/reports').length;
    state.log = { ...state.log, running: false, last_completed: '2026-03-04T15:00:05Z' };
    await advance(5000);
    expect(screen.getByRole('dialog', { name: 'Portfolio Report Complete' })).toBeTruthy();
    expect(screen.getByTestId('brief-progress-percent').textContent).toBe('100%');
    expect(desk.calls('GET', '/reports').length).toBe(loads + 1);
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: '↻ Generate Report' })).toBeTruthy();
  });

  it('a refused start shows the cleaned message in the popover and follows nothing', async () => {
    const { desk } = setUp();
    desk.override('POST', '/brief/run', () => jsonResponse({ detail: 'Rate limit exceeded: max 10 requests per 600s' }, 429));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '↻ Generate Report' }));
    await advance();
    fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
    await advance();
    expect(screen.getByRole('alert').textContent).toBe('Rate limit exceeded: max 10 requests per 600s');
    expect(screen.getByRole('button', { name: '↻ Generate Report' })).toBeTruthy();
    // A click outside closes it.
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a run going when the page opens shows its time at once and ticks between polls', async () => {
    setUp({ log: { running: true, lines: ['[10:00:00] Brief [Roth]... → a.md'], elapsed_seconds: 42, last_completed: null } });
    await mount();
    expect(screen.getByRole('button', { name: /Generating — 42s/ })).toBeTruthy();
    await advance(3000);
    expect(screen.getByRole('button', { name: /Generating — 45s/ })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '↻ Generate Report' })).toBeNull();
  });
});
