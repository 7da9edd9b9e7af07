// The protocols between the windows of the desktop program, with a fake host bus that
// connects several windows rendered in one document.
import { act, render, screen, within as inside } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHostBus, type FakeWindow } from '../../test/fakeHostBus';
import { installFakeFetch, jsonResponse } from '../../test/fakeFetch';
import { AppProviders } from '../AppProviders';
import { useAccounts } from '../selections/AccountContext';
import { useBook } from '../selections/BookContext';
import { useDateRange } from '../selections/DateRangeContext';
import { useUnderlying } from '../selections/UnderlyingContext';
import { AppRoot } from './AppRoot';
import { emitIntelAnalyze } from './intelAnalyze';
import { IntelAnalyzeRouter } from './IntelAnalyzeRouter';
import { useOpenPopouts } from './popouts';

// The Positions page shows the shared selections of its window.
vi.mock('../../pages/Positions', () => ({
  default: function SelectionsPage() {
    const { current } = useAccounts();
    const { underlying } = useUnderlying();
    const { bookId } = useBook();
    const { range } = useDateRange();
    return <output>{JSON.stringify({ account: current, underlying, book: bookId, preset: range.preset, from: range.from })}</output>;
  },
}));

interface Selections {
  accounts: ReturnType<typeof useAccounts>;
  underlying: ReturnType<typeof useUnderlying>;
  book: ReturnType<typeof useBook>;
  range: ReturnType<typeof useDateRange>;
}

const seen = new Map<string, Selections>();

function Probe({ label }: { label: string }) {
  seen.set(label, { accounts: useAccounts(), underlying: useUnderlying(), book: useBook(), range: useDateRange() });
  return null;
}

const sel = (label: string): Selections => {
  const s = seen.get(label);
  if (!s) throw new Error(`no window ${label}`);
  return s;
};

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

function renderSelections(w: FakeWindow) {
  return w.within(() =>
    render(
      <AppProviders>
        <Probe label={w.label} />
      </AppProviders>,
    ),
  );
}

let bus: ReturnType<typeof createHostBus>;

beforeEach(() => {
  bus = createHostBus();
  seen.clear();
  // No accounts: no window picks one of its own, so every value below comes from the bus.
  installFakeFetch(() => jsonResponse([]));
});

afterEach(() => {
  window.history.replaceState(null, '', '/');
});

describe('sidebar-sync', () => {
  const cases = [
    {
      key: 'account',
      change: (s: Selections) => s.accounts.setCurrent('5WT001'),
      read: (s: Selections) => s.accounts.current,
      value: '5WT001',
    },
    {
      key: 'underlying',
      change: (s: Selections) => s.underlying.setUnderlying('AAPL'),
      read: (s: Selections) => s.underlying.underlying,
      value: 'AAPL',
    },
    { key: 'book', change: (s: Selections) => s.book.setBookId(7), read: (s: Selections) => s.book.bookId, value: 7 },
    {
      key: 'dateRange',
      change: (s: Selections) => s.range.setCustomRange('2024-01-05', '2024-02-10'),
      read: (s: Selections) => [s.range.range.from, s.range.range.to],
      value: ['2024-01-05', '2024-02-10'],
    },
  ] as const;

  it.each(cases)('a change of $key in a popout reaches every other window once and is not sent on', async ({ key, change, read, value }) => {
    const windows = ['main', 'popout-positions', 'popout-radar'].map((label) => bus.open(label));
    windows.forEach(renderSelections);
    await flush();
    const [main, positions, radar] = windows as [FakeWindow, FakeWindow, FakeWindow];

    act(() => positions.within(() => change(sel(positions.label))));
    for (const w of [main, positions, radar]) expect(read(sel(w.label))).toEqual(value);
    const syncs = bus.emitted.filter((e) => e.event === 'sidebar-sync');
    expect(syncs).toHaveLength(1);
    expect(syncs[0]).toMatchObject({ from: 'popout-positions', payload: { key, from: 'popout-positions' } });
  });

  it('ignores its own events coming back, and events of other keys', async () => {
    const main = bus.open('main');
    renderSelections(main);
    await flush();
    act(() => bus.shellEmit('sidebar-sync', { key: 'underlying', value: 'MSFT', from: 'main' }));
    act(() => bus.shellEmit('sidebar-sync', { key: 'account', value: 'MSFT', from: 'popout-radar' }));
    expect(sel('main').underlying.underlying).toBeNull();
    expect(sel('main').accounts.current).toBe('MSFT');
  });

  it('a new popout pulls the selections of the main window once, and other popouts stay silent', async () => {
    const main = bus.open('main');
    const radar = bus.open('popout-radar');
    renderSelections(main);
    renderSelections(radar);
    await flush();
    act(() =>
      main.within(() => {
        sel('main').accounts.setCurrent('5WT001');
        sel('main').underlying.setUnderlying('KO');
        sel('main').range.setPreset('mtd');
      }),
    );
    act(() => main.within(() => sel('main').book.setBookId(3)));
    bus.emitted.length = 0;

    // A popout's page starts: the real root, whose Positions page shows its selections.
    window.__ORVELL_API_KEY__ = 'k';
    const positions = bus.open('popout-positions');
    // Rendered synchronously, so that the page starts as code of the popout.
    const { container } = positions.within(() => render(<AppRoot />));
    const page = await inside(container).findByRole('status');
    expect(window.location.pathname).toBe('/positions');

    expect(bus.emitted.filter((e) => e.event === 'sidebar-sync-request')).toEqual([
      { from: 'popout-positions', event: 'sidebar-sync-request', payload: { from: 'popout-positions' } },
    ]);
    const answers = bus.emitted.filter((e) => e.event === 'sidebar-sync');
    expect(answers.every((e) => e.from === 'main')).toBe(true);
    expect(answers.map((e) => (e.payload as { key: string }).key).sort()).toEqual(['account', 'book', 'dateRange', 'underlying']);
    expect(JSON.parse(page.textContent ?? '')).toMatchObject({ account: '5WT001', underlying: 'KO', book: 3, preset: 'mtd' });
  });
});

function Location({ label }: { label: string }) {
  const { pathname } = useLocation();
  return <div data-testid={`at-${label}`}>{pathname}</div>;
}

describe('intel-analyze', () => {
  const invokeWindows = async (command: string) => {
    if (command === 'plugin:window|get_all_windows') return bus.labels();
    throw new Error(`unexpected ${command}`);
  };

  function openWindows(labels: string[]): Record<string, FakeWindow> {
    const opened: Record<string, FakeWindow> = {};
    for (const label of labels) {
      const w = bus.open(label, invokeWindows);
      const start = label === 'main' ? '/dashboard' : `/${label.slice('popout-'.length)}`;
      w.within(() =>
        render(
          <MemoryRouter initialEntries={[start]}>
            <IntelAnalyzeRouter />
            <Location label={label} />
          </MemoryRouter>,
        ),
      );
      opened[label] = w;
    }
    // As the shell does once popouts have opened.
    act(() => bus.shellEmit('popouts-changed', null));
    return opened;
  }
  const at = (label: string) => screen.getByTestId(`at-${label}`).textContent;

  it.each([
    {
      name: 'an open Intel popout shows the symbol; the main window stays',
      windows: ['main', 'popout-positions', 'popout-intel'],
      expected: { main: '/dashboard', 'popout-positions': '/positions', 'popout-intel': '/intel/AAPL' },
    },
    {
      name: 'without an Intel popout the main window shows it',
      windows: ['main', 'popout-positions', 'popout-radar'],
      expected: { main: '/intel/AAPL', 'popout-positions': '/positions', 'popout-radar': '/radar' },
    },
  ])('$name', async ({ windows, expected }) => {
    const opened = openWindows(windows);
    await flush();
    act(() => opened['popout-positions']!.within(() => emitIntelAnalyze('AAPL')));
    for (const [label, path] of Object.entries(expected)) expect(at(label)).toBe(path);
  });

  it('follows the open popouts: once the Intel popout closes, the main window shows the symbol', async () => {
    const opened = openWindows(['main', 'popout-intel', 'popout-radar']);
    await flush();
    bus.close('popout-intel');
    act(() => bus.shellEmit('popouts-changed', null));
    await flush();
    act(() => opened['popout-radar']!.within(() => emitIntelAnalyze('BRK/B')));
    expect(at('main')).toBe('/intel/BRK%2FB');
    expect(at('popout-radar')).toBe('/radar');
  });

  it('the window where the action was taken does not act on its own event', async () => {
    const { main } = openWindows(['main']);
    await flush();
    act(() => main!.within(() => emitIntelAnalyze('AAPL')));
    expect(at('main')).toBe('/dashboard');
    expect(main!.listenerCount('intel-analyze')).toBe(1);
  });
});

describe('open popouts', () => {
  function Popouts() {
    return <div data-testid="popouts">{[...useOpenPopouts()].sort().join(',')}</div>;
  }

  it('lists the popout routes of the window list and asks again when popouts change', async () => {
    let list: unknown = ['main', 'popout-radar', { label: 'popout-help' }];
    const main = bus.open('main', async () => list);
    main.within(() => render(<Popouts />));
    await flush();
    expect(screen.getByTestId('popouts').textContent).toBe('/help,/radar');
    list = ['main'];
    act(() => bus.shellEmit('popouts-changed', null));
    await flush();
    expect(screen.getByTestId('popouts').textContent).toBe('');
  });

  it('is empty when the window list cannot be had', async () => {
    const main = bus.open('main', async () => {
      throw new Error('not allowed');
    });
    main.within(() => render(<Popouts />));
    await flush();
    expect(screen.getByTestId('popouts').textContent).toBe('');
  });
});
