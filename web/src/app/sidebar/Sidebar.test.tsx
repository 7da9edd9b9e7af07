import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../test/fakeHost';
import { account, installFakeSidecar, type FakeBook } from '../../test/fakeSidecar';
import { AppProviders } from '../AppProviders';
import { useAccounts } from '../selections/AccountContext';
import { useBook } from '../selections/BookContext';
import { useUnderlying } from '../selections/UnderlyingContext';
import { useSettingsDrawer } from '../settings/SettingsDrawerContext';
import { SyncModal } from '../sync/SyncModal';
import { Sidebar } from './Sidebar';

// --- fixture --------------------------------------------------------------------------------

const SYNCED = account('5WT001', 'Individual', { trade_count: 12 });
const IRA = account('9IRA01', 'Roth', { is_ira: 1 });
const PORTFOLIO = account('USR-001', 'CSV Import', { is_user_created: 1, broker: 'manual' });

const seen = {
  path: '',
  account: null as string | null,
  book: null as number | null,
  underlying: null as string | null,
  drawerOpen: false,
};

function Probe() {
  seen.path = useLocation().pathname;
  seen.account = useAccounts().current;
  seen.book = useBook().bookId;
  seen.underlying = useUnderlying().underlying;
  seen.drawerOpen = useSettingsDrawer().open;
  return null;
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function setUp(options: { books?: FakeBook[]; underlyings?: Record<string, string[]>; windows?: string[] } = {}) {
  const { host } = installFakeHost('main');
  vi.mocked(host.invoke).mockImplementation(async (command: string) =>
    command === 'plugin:window|get_all_windows' ? (options.windows ?? ['main']) : null,
  );
  const desk = installFakeSidecar({
    accounts: [SYNCED, IRA, PORTFOLIO],
    books: options.books ?? [],
    underlyings: options.underlyings ?? {},
    previews: { 'USR-001': { trades: 1234, positions: 5, wheel_cycles: 2, books: 1 } },
  });
  return { host, desk };
}

async function mount(path = '/dashboard') {
  render(
    <MemoryRouter initialEntries={[path]}>
      <AppProviders>
        <Sidebar />
        <SyncModal />
        <Probe />
      </AppProviders>
    </MemoryRouter>,
  );
  await advance();
}

const section = (name: string) => screen.getByRole('region', { name });
const row = (number: string) => screen.getByTestId(`account-${number}`);

// The whole provider stack and sidebar in jsdom: slow on a loaded machine.
vi.setConfig({ testTimeout: 20000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date(2025, 0, 25, 12, 0, 0));
});

afterEach(() => {
  vi.useRealTimers();
});

// --- portfolio ------------------------------------------------------------------------------

describe('portfolio', () => {
  it('lists the accounts in the stored order with their badges and buttons; a click selects', async () => {
    setUp();
    localStorage.setItem('acct_order', JSON.stringify(['USR-001', 'GONE', '5WT001']));
    await mount();
    const rows = within(section('Portfolio')).getAllByTestId(/^account-/);
    expect(rows.map((r) => r.dataset.testid)).toEqual(['account-USR-001', 'account-5WT001', 'account-9IRA01']);
    // The order is written back without the vanished account.
    expect(JSON.parse(localStorage.getItem('acct_order') ?? '[]')).toEqual(['USR-001', '5WT001', '9IRA01']);

    expect(row('5WT001').textContent).toContain('INV');
    expect(row('9IRA01').textContent).toContain('IRA');
    expect(row('USR-001').textContent).not.toMatch(/INV|IRA|LTA/);
    // Only broker accounts sync; only user portfolios can be deleted.
    expect(within(row('USR-001')).queryByRole('button', { name: /^Sync/ })).toBeNull();
    expect(within(row('5WT001')).queryByRole('button', { name: 'Delete' })).toBeNull();
    expect(within(row('USR-001')).getByRole('button', { name: 'Delete' })).toBeTruthy();

    expect(seen.account).toBe('5WT001');
    fireEvent.click(row('USR-001'));
    expect(seen.account).toBe('USR-001');
  });

  it('an account’s ↻ syncs that account; while a sync runs both ↻ only open the log', async () => {
    const { desk } = setUp();
    await mount();
    fireEvent.click(within(row('5WT001')).getByRole('button', { name: 'Sync Individual' }));
    await advance();
    expect(desk.calls('POST', '/sync').map((r) => r.body)).toEqual([{ account_number: '5WT001', broker: 'tastytrade' }]);
    desk.state.sync.account_number = '5WT001';
    await advance(2000);

    const own = within(row('5WT001')).getByRole('button', { name: 'View sync progress' });
    const other = within(row('9IRA01')).getByRole('button', { name: 'Sync in progress — view log' });
    fireEvent.click(other);
    expect(screen.getByRole('dialog', { name: 'Syncing with broker' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    fireEvent.click(own);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(desk.calls('POST', '/sync')).toHaveLength(1);
  });

  it('deleting the current portfolio shows what goes with it, then selects the first remaining account', async () => {
    const { desk } = setUp();
    localStorage.setItem('acct_order', JSON.stringify(['9IRA01', 'USR-001', '5WT001']));
    await mount();
    fireEvent.click(row('USR-001'));
    fireEvent.click(within(row('USR-001')).getByRole('button', { name: 'Delete' }));
    await advance();
    const popover = screen.getByRole('dialog');
    expect(popover.textContent).toContain('Delete "CSV Import"?');
    expect(popover.textContent).toContain(
      'This will remove 1,234 trades, 5 positions, 2 cycles, and 1 strategies. This cannot be undone.',
    );
    fireEvent.click(within(popover).getByRole('button', { name: 'Delete' }));
    await advance();
    expect(desk.calls('DELETE', '/accounts/USR-001')).toHaveLength(1);
    expect(seen.account).toBe('9IRA01');
    expect(screen.queryByTestId('account-USR-001')).toBeNull();
  });

  it('a refused delete says why and keeps the account', async () => {
    const { desk } = setUp();
    desk.override('DELETE', '/accounts/USR-001', () => new Response(JSON.stringify({ detail: 'database is locked' }), { status: 500 }));
    await mount();
    fireEvent.click(within(row('USR-001')).getByRole('button', { name: 'Delete' }));
    await advance();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await advance();
    expect(within(section('Portfolio')).getByText('Delete failed: API /accounts/USR-001 → 500: database is locked')).toBeTruthy();
    expect(row('USR-001')).toBeTruthy();
  });

  it.each([
    ['Enter saves the trimmed name', '  Roth 2045  ', 'Enter', ['Roth 2045']],
    ['Escape cancels', 'Other', 'Escape', []],
    ['a blank name is not saved', '   ', 'Enter', []],
  ])('rename: %s', async (_name, typed, key, saved) => {
    const { desk } = setUp();
    await mount();
    fireEvent.click(within(row('9IRA01')).getByRole('button', { name: 'Rename' }));
    const field = screen.getByRole('textbox', { name: 'Name of 9IRA01' });
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key });
    await advance();
    expect(desk.calls('PATCH', '/accounts/9IRA01/label').map((r) => (r.body as { label: string }).label)).toEqual(saved);
    expect(screen.queryByRole('textbox', { name: 'Name of 9IRA01' })).toBeNull();
    if (saved.length) expect(row('9IRA01').textContent).toContain(saved[0]);
  });

  it('accounts a sync found show when it ends, without a restart', async () => {
    const { desk } = setUp();
    desk.state.accounts = [];
    await mount();
    expect(within(section('Portfolio')).getByText(/^No portfolios yet/)).toBeTruthy();

    fireEvent.click(within(section('Sync')).getByRole('button', { name: '↻ Sync' }));
    await advance();
    // The broker answered with two accounts while the sync ran.
    desk.state.accounts = [SYNCED, IRA];
    desk.finishSync(['Syncing [tastytrade] → 2 account(s) to sync', 'Syncing → Complete']);
    await advance(3000);
    expect(within(section('Portfolio')).queryByText(/^No portfolios yet/)).toBeNull();
    expect(row('5WT001')).toBeTruthy();
    expect(row('9IRA01')).toBeTruthy();
    expect(seen.account).toBe('5WT001');
  });

  it('a drag of more than 5 px moves the account to the row it passes and keeps the order; its click selects nothing', async () => {
    setUp();
    await mount();
    expect(seen.account).toBe('5WT001');
    fireEvent.mouseDown(row('USR-001'), { button: 0, clientY: 100 });
    fireEvent.mouseMove(document, { clientY: 103 });
    fireEvent.mouseEnter(row('5WT001'));
    // Not yet a drag: 3 px.
    expect(localStorage.getItem('acct_order')).toBe(JSON.stringify(['5WT001', '9IRA01', 'USR-001']));
    fireEvent.mouseMove(document, { clientY: 70 });
    fireEvent.mouseEnter(row('5WT001'));
    fireEvent.mouseUp(document);
    fireEvent.click(row('USR-001'));
    expect(JSON.parse(localStorage.getItem('acct_order') ?? '[]')).toEqual(['USR-001', '5WT001', '9IRA01']);
    expect(seen.account).toBe('5WT001');
  });
});

// --- sync -----------------------------------------------------------------------------------

describe('sync line', () => {
  it.each([
    ['never synced', {}, 'Not synced yet'],
    ['synced a while ago', { last_sync: '2025-01-25T02:55:00Z' }, 'Synced 5m ago'],
    ['with warnings', { last_sync: '2025-01-25T03:00:00Z', warnings: ['a', 'b'] }, 'Synced just now — ⚠ 2 warnings'],
    ['a failed sync', { status: 'error', last_sync: '2025-01-25T03:00:00Z', error: 'database is locked' }, 'database is locked'],
  ])('%s', async (_name, sync, text) => {
    // 12:00 local in Tokyo is 03:00 UTC.
    const { desk } = setUp();
    Object.assign(desk.state.sync, sync);
    await mount();
    expect(within(section('Sync')).getByText(text)).toBeTruthy();
  });

  it.each([
    ['no broker at all', 'Syncing → No broker connected, nothing to sync'],
    ['none for the account', 'Syncing → No connected broker for account 5WT001'],
  ])('a sync with %s says so and where to connect one, not "Synced just now"', async (_name, said) => {
    const { desk } = setUp();
    await mount();
    fireEvent.click(within(section('Sync')).getByRole('button', { name: '↻ Sync' }));
    await advance();
    desk.finishSync([said, 'Syncing → Complete']);
    await advance(3000);
    expect(within(section('Sync')).getByText('No broker connected — connect one in Settings → Connections')).toBeTruthy();
    expect(within(section('Sync')).queryByText(/^Synced/)).toBeNull();
  });

  it('the warnings line opens the log; the button shows the running time while syncing', async () => {
    const { desk } = setUp();
    Object.assign(desk.state.sync, { last_sync: '2025-01-25T03:00:00Z', warnings: ['[tastytrade/5WT001] Greeks unavailable'] });
    await mount();
    fireEvent.click(within(section('Sync')).getByText('Synced just now — ⚠ 1 warning'));
    expect(screen.getByRole('dialog', { name: 'Sync Complete — with warnings' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));

    fireEvent.click(within(section('Sync')).getByRole('button', { name: '↻ Sync' }));
    desk.state.log.elapsed_seconds = 3;
    await advance(4000);
    expect(within(section('Sync')).getByRole('button', { name: /^Syncing — 4s$/ })).toBeTruthy();
    expect(within(section('Sync')).getByText('In progress…')).toBeTruthy();
    expect(desk.calls('POST', '/sync').map((r) => r.body)).toEqual([{}]);
  });
});

// --- date range -----------------------------------------------------------------------------

describe('date range', () => {
  // Plain selectors: role queries over the panel's many buttons are slow in jsdom.
  const trigger = () => section('Date range').querySelector('button[aria-haspopup]') as HTMLElement;
  const panel = () => document.querySelector<HTMLElement>('[role="dialog"][aria-label="Date range"]');
  const preset = (label: string) => within(panel() as HTMLElement).getByText(label, { selector: 'button > span' }).closest('button') as HTMLElement;

  it('a preset pressed twice returns to Today', async () => {
    setUp();
    await mount();
    expect(trigger().textContent).toContain('Today');
    fireEvent.click(trigger());
    fireEvent.click(preset('YTD'));
    expect(panel()).toBeNull();
    expect(trigger().textContent).toContain('YTD');
    fireEvent.click(trigger());
    fireEvent.click(preset('YTD'));
    expect(trigger().textContent).toContain('Today');
  });

  it('the calendar’s 20 then 10 applies 10 to 20', async () => {
    setUp();
    await mount();
    fireEvent.click(trigger());
    const day = (date: string) => panel()?.querySelector(`[data-date="${date}"]`) as HTMLElement;
    fireEvent.mouseDown(day('2025-01-20'));
    fireEvent.mouseDown(day('2025-01-10'));
    fireEvent.mouseDown(within(panel() as HTMLElement).getByText('Apply'));
    expect(panel()).toBeNull();
    expect(trigger().textContent).toContain("Jan 10, '25 – Jan 20, '25");
  });

  it('a press outside closes the panel', async () => {
    setUp();
    await mount();
    fireEvent.click(trigger());
    expect(panel()).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(panel()).toBeNull();
  });
});

// --- strategies -----------------------------------------------------------------------------

describe('strategies', () => {
  const book = (id: number, name: string, color: string | null): FakeBook => ({ id, account: '5WT001', name, color, trade_count: 3 });

  it('"New strategy…" + Enter creates a book in the first free palette colour', async () => {
    const { desk } = setUp({ books: [book(1, 'Wheel', '#6366f1')] });
    await mount();
    const field = screen.getByPlaceholderText('New strategy…');
    fireEvent.change(field, { target: { value: '  Earnings  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await advance();
    expect(desk.calls('POST', '/books').map((r) => r.body)).toEqual([{ account: '5WT001', name: 'Earnings', color: '#22c55e' }]);
    expect((field as HTMLInputElement).value).toBe('');
    expect(within(section('Strategies')).getByText('Earnings')).toBeTruthy();
  });

  it('"+" with a blank name only focuses the field', async () => {
    const { desk } = setUp();
    await mount();
    expect(within(section('Strategies')).getByText('No strategies yet')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add strategy' }));
    await advance();
    expect(desk.calls('POST', '/books')).toHaveLength(0);
    expect(document.activeElement).toBe(screen.getByPlaceholderText('New strategy…'));
  });

  it('books without a colour get the first free ones, one after the other', async () => {
    const { desk } = setUp({ books: [book(1, 'A', null), book(2, 'B', '#6366f1'), book(3, 'C', null)] });
    await mount();
    await advance();
    expect(desk.calls('PATCH', '/books/1').map((r) => r.body)).toEqual([{ color: '#22c55e' }]);
    expect(desk.calls('PATCH', '/books/3').map((r) => r.body)).toEqual([{ color: '#f59e0b' }]);
  });

  it('a click filters by a book and a second click clears it; deleting the selected one clears the filter', async () => {
    const { desk } = setUp({ books: [book(1, 'Wheel', '#6366f1'), book(2, 'Swing', '#22c55e')] });
    await mount();
    fireEvent.click(screen.getByTestId('book-2'));
    expect(seen.book).toBe(2);
    fireEvent.click(screen.getByTestId('book-2'));
    expect(seen.book).toBeNull();
    fireEvent.click(screen.getByTestId('book-1'));
    expect(within(section('Strategies')).getByRole('button', { name: '× Clear filter' })).toBeTruthy();

    fireEvent.click(within(screen.getByTestId('book-1')).getByRole('button', { name: 'Delete' }));
    const popover = screen.getByRole('dialog');
    expect(popover.textContent).toContain('Delete "Wheel"?');
    expect(popover.textContent).toContain('Positions assigned to this strategy will become Unassigned. Trades are preserved.');
    fireEvent.click(within(popover).getByRole('button', { name: 'Delete' }));
    await advance();
    expect(desk.calls('DELETE', '/books/1')).toHaveLength(1);
    expect(seen.book).toBeNull();
    expect(screen.queryByTestId('book-1')).toBeNull();
  });

  it('an inline rename saves the trimmed name', async () => {
    const { desk } = setUp({ books: [book(1, 'Wheel', '#6366f1')] });
    await mount();
    fireEvent.click(within(screen.getByTestId('book-1')).getByRole('button', { name: 'Rename' }));
    const field = screen.getByRole('textbox', { name: 'Name of Wheel' });
    fireEvent.change(field, { target: { value: ' Wheel 2 ' } });
    fireEvent.blur(field);
    await advance();
    expect(desk.calls('PATCH', '/books/1').map((r) => r.body)).toEqual([{ name: 'Wheel 2' }]);
    expect(within(screen.getByTestId('book-1')).getByText('Wheel 2')).toBeTruthy();
  });
});

// --- symbol ---------------------------------------------------------------------------------

describe('symbol', () => {
  it('filters the account’s symbols ignoring case, picks one, and drops it when another account lacks it', async () => {
    setUp({ underlyings: { '5WT001': ['AAPL', 'AMD', 'KO'], '9IRA01': ['KO', 'SPY'] } });
    await mount();
    const field = screen.getByPlaceholderText('Filter symbol…');
    fireEvent.focus(field);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['AAPL', 'AMD', 'KO']);
    fireEvent.change(field, { target: { value: 'a' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['AAPL', 'AMD']);
    fireEvent.change(field, { target: { value: 'zz' } });
    expect(screen.getByText('No matches')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'am' } });
    fireEvent.click(screen.getByRole('option', { name: 'AMD' }));
    expect(seen.underlying).toBe('AMD');
    expect(screen.queryByRole('listbox')).toBeNull();

    fireEvent.click(row('9IRA01'));
    await advance();
    expect(seen.underlying).toBeNull();
  });

  it('keeps a symbol the new account also trades; × clears it', async () => {
    setUp({ underlyings: { '5WT001': ['AAPL', 'KO'], '9IRA01': ['KO', 'SPY'] } });
    await mount();
    fireEvent.focus(screen.getByPlaceholderText('Filter symbol…'));
    fireEvent.click(screen.getByRole('option', { name: 'KO' }));
    fireEvent.click(row('9IRA01'));
    await advance();
    expect(seen.underlying).toBe('KO');
    fireEvent.click(screen.getByRole('button', { name: 'Clear symbol' }));
    expect(seen.underlying).toBeNull();
  });
});

// --- pages, settings, theme, logo -----------------------------------------------------------

describe('pages', () => {
  it('follows a complete stored order and names each popout button by its window', async () => {
    const { host } = setUp({ windows: ['main', 'popout-radar'] });
    localStorage.setItem('nav_order', JSON.stringify(['/radar', '/intel', '/reports', '/performance', '/positions', '/trades', '/calendar']));
    await mount();
    const links = within(section('Pages')).getAllByRole('link').map((l) => l.textContent?.slice(1));
    expect(links).toEqual(['Dashboard', 'Radar', 'Intel', 'Reports', 'Performance', 'Positions', 'Trades', 'Calendar']);
    expect(within(screen.getByTestId('page-radar')).getByRole('button', { name: 'Close Radar' })).toBeTruthy();
    fireEvent.mouseEnter(screen.getByTestId('page-trades'));
    fireEvent.click(within(screen.getByTestId('page-trades')).getByRole('button', { name: 'Open Trades in new window' }));
    expect(host.invoke).toHaveBeenCalledWith('open_popout', { label: 'popout-trades', title: 'Trades' });
  });

  it.each([
    // However tall a row draws in the window, none of the eight is cut off at first.
    ['until the user sets a height, the list holds all eight pages', null, ''],
    ['a height the user dragged to is kept', '150', '150px'],
  ])('%s', async (_name, stored, maxHeight) => {
    setUp();
    if (stored !== null) localStorage.setItem('sidebar_pages_height', stored);
    await mount();
    const list = within(section('Pages')).getByRole('navigation');
    expect(list.style.maxHeight).toBe(maxHeight);
    expect(within(list).getAllByRole('link')).toHaveLength(8);
  });
});

describe('settings and theme', () => {
  it('the settings button toggles the drawer', async () => {
    setUp();
    await mount();
    const button = screen.getByRole('button', { name: /SETTINGS/ });
    fireEvent.click(button);
    expect(seen.drawerOpen).toBe(true);
    fireEvent.click(button);
    expect(seen.drawerOpen).toBe(false);
  });

  it('a swatch swaps the old theme’s colour overrides for the new one’s and stores the theme', async () => {
    setUp();
    localStorage.setItem('color_overrides', JSON.stringify({ dark: { '--bg-base': '#101010' }, light: { '--accent': '#123456' } }));
    document.documentElement.style.setProperty('--bg-base', '#101010');
    await mount();
    fireEvent.click(screen.getByRole('radio', { name: 'Light' }));
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.getPropertyValue('--bg-base')).toBe('');
    expect(root.style.getPropertyValue('--accent')).toBe('#123456');
    expect(JSON.parse(localStorage.getItem('orvell_settings') ?? '{}').theme).toBe('light');
    expect(screen.getByRole('radio', { name: 'Light' }).getAttribute('aria-checked')).toBe('true');
  });
});

describe('logo', () => {
  it('a single click goes to the dashboard a moment later and is counted; the tenth shows the toast', async () => {
    setUp();
    localStorage.setItem('tamsel_logo_clicks', '8');
    await mount('/trades');
    const logo = screen.getByTestId('sidebar-logo');
    fireEvent.click(logo);
    expect(seen.path).toBe('/trades');
    await advance(250);
    expect(seen.path).toBe('/dashboard');
    expect(localStorage.getItem('tamsel_logo_clicks')).toBe('9');
    expect(screen.queryByText('Life rewards the curious.')).toBeNull();

    fireEvent.click(logo);
    await advance(250);
    expect(screen.getByText('Life rewards the curious.')).toBeTruthy();
    await advance(3750);
    expect(screen.queryByText('Life rewards the curious.')).toBeNull();
  });

  it('a double-click spins the mark instead and goes nowhere', async () => {
    setUp();
    await mount('/trades');
    const logo = screen.getByTestId('sidebar-logo');
    expect(within(logo).getByRole('img').tagName).toBe('IMG');
    fireEvent.click(logo);
    fireEvent.click(logo);
    fireEvent.doubleClick(logo);
    await advance(500);
    expect(seen.path).toBe('/trades');
    expect(localStorage.getItem('tamsel_logo_clicks')).toBeNull();
    expect(within(logo).getByRole('img').tagName.toLowerCase()).toBe('svg');
  });
});
