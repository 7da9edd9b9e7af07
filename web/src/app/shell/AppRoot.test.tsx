import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsDrawer } from '../settings/SettingsDrawerContext';
import { hangingResponse, installFakeFetch, jsonResponse, type RecordedRequest } from '../../test/fakeFetch';
import { installFakeHost } from '../../test/fakeHost';
import { AppRoot } from './AppRoot';
import { INIT_FAILED_TEXT, UNREACHABLE_TEXT } from './firstRun';

// The Dashboard stand-in records the settings drawer's open state (the drawer itself is
// another part of the page).
const drawerOpen = vi.hoisted(() => [] as boolean[]);
vi.mock('../../pages/Dashboard', () => ({
  default: function Dashboard() {
    drawerOpen.push(useSettingsDrawer().open);
    return <h1>Dashboard</h1>;
  },
}));

const KEY = 'k'.repeat(43);
const INIT_URL = 'http://127.0.0.1:8123/api/setup/init';

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

/**
 * The sidecar, faked: setup/init hands out KEY, the account list accepts only KEY; setup/status
 * answers only when a test gives it an answer.
 */
function sidecar(
  init: (req: RecordedRequest) => Response | Promise<Response> = () => jsonResponse({ api_key: KEY }),
  status?: () => Response,
) {
  return installFakeFetch((req) => {
    if (req.url.endsWith('/setup/init')) return init(req);
    if (status && req.url.endsWith('/setup/status')) return status();
    if (req.url.endsWith('/accounts')) {
      return req.headers['x-api-key'] === KEY ? jsonResponse([]) : jsonResponse({ detail: 'Invalid or missing API key' }, 401);
    }
    return jsonResponse({ detail: 'Not Found' }, 404);
  });
}

function desktop({ key = '', firstRun = false, label = 'main' } = {}) {
  window.__ORVELL_API_PORT__ = 8123;
  window.__ORVELL_API_KEY__ = key;
  if (label === 'main') window.__ORVELL_FIRST_RUN__ = firstRun;
  return installFakeHost(label);
}

const welcome = () => screen.queryByRole('heading', { name: 'Welcome to Tamsel' });
const keyPrompt = () => screen.queryByText('Enter your API key to continue');
// The page's own title (a role query over the whole window, sidebar included, is slow in jsdom;
// the bound is generous for a loaded machine).
const page = (name: string) => screen.findByText(name, { selector: 'h1' }, { timeout: 20000 });

beforeEach(() => {
  window.history.replaceState(null, '', '/');
});

afterEach(() => {
  window.history.replaceState(null, '', '/');
});

describe('which screen the root shows', () => {
  it.each([
    { name: 'first run: flag set, no key anywhere', key: '', stored: null, firstRun: true, shows: 'first run' },
    { name: 'a stored key wins over the first-run flag', key: '', stored: KEY, firstRun: true, shows: 'app' },
    { name: 'an injected key', key: KEY, stored: null, firstRun: false, shows: 'app' },
    { name: 'no key and no first run', key: '', stored: null, firstRun: false, shows: 'key prompt' },
  ])('$name', async ({ key, stored, firstRun, shows }) => {
    sidecar();
    desktop({ key, firstRun });
    if (stored) localStorage.setItem('api_key', stored);
    render(<AppRoot />);
    if (shows === 'app') expect(await page('Dashboard')).toBeTruthy();
    expect(welcome() !== null).toBe(shows === 'first run');
    expect(keyPrompt() !== null).toBe(shows === 'key prompt');
  });

  it.each([
    { name: 'in the desktop program, back to the first run', port: true, shows: welcome },
    { name: 'in a plain browser, to the key prompt', port: false, shows: keyPrompt },
  ])('a refused key leads, $name, and the stored key is dropped', async ({ port, shows }) => {
    sidecar();
    if (port) window.__ORVELL_API_PORT__ = 8123;
    localStorage.setItem('api_key', 'stale');
    render(<AppRoot />);
    await vi.waitFor(() => expect(shows()).not.toBeNull());
    expect(localStorage.getItem('api_key')).toBeNull();
  });
});

describe('first run', () => {
  it('asks the sidecar for its key without one, hands it to the shell and enters the app', async () => {
    const { requests } = sidecar();
    const { host } = desktop({ firstRun: true });
    render(<AppRoot />);
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    expect(await page('Dashboard')).toBeTruthy();
    const init = requests.find((r) => r.url === INIT_URL);
    expect(init).toMatchObject({ method: 'POST', body: undefined });
    expect(init?.headers['x-api-key']).toBeUndefined();
    expect(localStorage.getItem('api_key')).toBe(KEY);
    expect(host.invoke).toHaveBeenCalledWith('store_api_key', { key: KEY });
    expect(JSON.parse(localStorage.getItem('settings.expandedGroups') ?? '')).toEqual({ Connections: true });
    expect(window.location.pathname).toBe('/dashboard');
    // The next requests carry the new key.
    await flush();
    expect(requests.filter((r) => r.url.endsWith('/accounts')).every((r) => r.headers['x-api-key'] === KEY)).toBe(true);
  });

  it('after a refused injected key, uses the new key rather than the injected one', async () => {
    const { requests } = sidecar();
    desktop({ key: 'rejected' });
    render(<AppRoot />);
    await vi.waitFor(() => expect(welcome()).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    expect(await page('Dashboard')).toBeTruthy();
    await flush();
    const last = requests.filter((r) => r.url.endsWith('/accounts')).at(-1);
    expect(last?.headers['x-api-key']).toBe(KEY);
    expect(welcome()).toBeNull();
    // The shell keeps the key; nothing is put in local storage.
    expect(localStorage.getItem('api_key')).toBeNull();
  });

  it('enters the app also when the shell cannot store the key', async () => {
    sidecar();
    const { host } = desktop({ firstRun: true });
    vi.mocked(host.invoke).mockRejectedValue('keychain locked');
    render(<AppRoot />);
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    expect(await page('Dashboard')).toBeTruthy();
  });

  it.each([
    {
      name: 'a refusal with a detail shows the detail',
      answer: () => jsonResponse({ detail: 'Setup endpoints are only accessible from localhost' }, 403),
      text: 'Setup endpoints are only accessible from localhost',
    },
    { name: 'a failure without a detail', answer: () => new Response('oops', { status: 500 }), text: INIT_FAILED_TEXT },
    { name: 'an answer without a key', answer: () => jsonResponse({ ok: true }), text: INIT_FAILED_TEXT },
    { name: 'no sidecar to reach', answer: () => Promise.reject(new TypeError('Failed to fetch')), text: UNREACHABLE_TEXT },
  ])('$name, and lets the user try again', async ({ answer, text }) => {
    sidecar(answer);
    const { host } = desktop({ firstRun: true });
    render(<AppRoot />);
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Next →' })).toHaveProperty('disabled', false);
    expect(welcome()).not.toBeNull();
    expect(host.invoke).not.toHaveBeenCalledWith('store_api_key', expect.anything());
    expect(localStorage.getItem('api_key')).toBeNull();
  });

  it.each([
    { store: 'the system keyring', says: 'All credentials are stored in the system keyring and never leave your device.' },
    { store: 'macOS Keychain', says: 'All credentials are stored in your macOS Keychain and never leave your device.' },
    { store: 'secrets.env', says: "No system keyring is available: the desk's API key is kept in the file secrets.env in Tamsel's data folder, and broker and service keys cannot be saved until a keyring is." },
  ])('names the store the sidecar keeps credentials in: $store', async ({ store, says }) => {
    const status = { tastytrade: false, alpaca: false, any_broker: false, configured: false, credential_store: store };
    const { requests } = sidecar(undefined, () => jsonResponse(status));
    desktop({ firstRun: true });
    render(<AppRoot />);
    expect(await screen.findByText(says)).toBeTruthy();
    const asked = requests.find((r) => r.url === 'http://127.0.0.1:8123/api/setup/status');
    expect(asked?.headers['x-api-key']).toBeUndefined();
  });

  it('shows "Starting…" and takes no second press while the sidecar answers', async () => {
    sidecar(hangingResponse);
    desktop({ firstRun: true });
    render(<AppRoot />);
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    const button = await screen.findByRole('button', { name: 'Starting…' });
    expect(button).toHaveProperty('disabled', true);
  });
});

describe('key prompt', () => {
  it('unlocks only with a key the sidecar accepts, and keeps it', async () => {
    const { requests } = sidecar();
    render(<AppRoot />);
    const field = screen.getByPlaceholderText('API key');
    const unlock = screen.getByRole('button', { name: 'Unlock' });
    expect(unlock).toHaveProperty('disabled', true);
    fireEvent.change(field, { target: { value: '   ' } });
    expect(unlock).toHaveProperty('disabled', true);

    fireEvent.change(field, { target: { value: 'wrong' } });
    fireEvent.click(unlock);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Invalid API key — .*secrets\.env/);

    fireEvent.change(field, { target: { value: ` ${KEY} ` } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(await page('Dashboard')).toBeTruthy();
    expect(localStorage.getItem('api_key')).toBe(KEY);
    expect(requests.filter((r) => r.url === '/api/accounts').map((r) => r.headers['x-api-key'])).toContain('wrong');
  });

  it('says the key is invalid when the sidecar cannot be reached', async () => {
    installFakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    render(<AppRoot />);
    fireEvent.change(screen.getByPlaceholderText('API key'), { target: { value: KEY } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Invalid API key — /);
  });
});

describe('routes and windows', () => {
  it.each([
    { label: 'main', start: '/', path: '/dashboard', heading: 'Dashboard' },
    { label: 'popout-radar', start: '/', path: '/radar', heading: 'Radar' },
    { label: 'popout-help', start: '/', path: '/help', heading: 'Welcome to Tamsel' },
    { label: 'popout-reports', start: '/', path: '/reports', heading: 'Reports' },
    { label: 'main', start: '/performance', path: '/performance', heading: 'Performance' },
    { label: 'main', start: '/intel/AAPL', path: '/intel/AAPL', heading: 'Intel' },
  ])('$label opened on $start shows $path', async ({ label, start, path, heading }) => {
    sidecar();
    desktop({ key: KEY, label });
    window.history.replaceState(null, '', start);
    render(<AppRoot />);
    expect(await page(heading)).toBeTruthy();
    expect(window.location.pathname).toBe(path);
    // Help brings the Markdown renderer, slow to load on a busy machine.
  }, 30000);

  it('an unknown path shows the layout without a page', async () => {
    sidecar();
    desktop({ key: KEY });
    window.history.replaceState(null, '', '/nowhere');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { container } = render(<AppRoot />);
    await flush();
    const main = container.querySelector('main');
    expect(main).not.toBeNull();
    expect(within(main as HTMLElement).queryByRole('heading')).toBeNull();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('No routes matched location "/nowhere"'));
  });

  it('the main window follows the Navigate menu; a popout does not', async () => {
    sidecar();
    const main = desktop({ key: KEY });
    const { unmount } = render(<AppRoot />);
    await page('Dashboard');
    act(() => main.deliver('menu-navigate', '/trades'));
    expect(await page('Trades')).toBeTruthy();
    unmount();

    window.history.replaceState(null, '', '/');
    const popout = desktop({ key: KEY, label: 'popout-radar' });
    render(<AppRoot />);
    await page('Radar');
    act(() => popout.deliver('menu-navigate', '/trades'));
    await flush();
    expect(window.location.pathname).toBe('/radar');
    expect(popout.listenerCount('menu-navigate')).toBe(0);
  });
});

describe('settings drawer of the main window', () => {
  beforeEach(() => {
    drawerOpen.length = 0;
  });

  it('opens on the menu item Settings…', async () => {
    installFakeFetch(() => jsonResponse([{ account_number: 'A1', label: 'A' }]));
    const { deliver } = desktop({ key: KEY });
    render(<AppRoot />);
    await page('Dashboard');
    await flush();
    expect(drawerOpen.at(-1)).toBe(false);
    act(() => deliver('menu-open-settings', null));
    expect(drawerOpen.at(-1)).toBe(true);
  });

  it('opens by itself once when the account list arrives empty', async () => {
    sidecar();
    desktop({ key: KEY });
    render(<AppRoot />);
    await page('Dashboard');
    await vi.waitFor(() => expect(drawerOpen.at(-1)).toBe(true));
  });
});
