import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { hangingResponse, jsonResponse, type RecordedRequest } from '../../../test/fakeFetch';
import { installFakeHost } from '../../../test/fakeHost';
import { account, installFakeSidecar } from '../../../test/fakeSidecar';
import type { Account } from '../../../api/api';
import { AppProviders } from '../../AppProviders';
import { COLOR_OVERRIDES_KEY } from '../../theme/colorOverrides';
import { useSettingsDrawer } from '../SettingsDrawerContext';
import { SettingsDrawerHost } from '../SettingsDrawerHost';
import { SETTINGS_KEY } from '../settings';
import { OPEN_GROUPS_KEY } from './openGroups';
// Loaded up front, so that the lazily loaded drawer appears without waiting for the module.
import './SettingsDrawer';

// A busy machine renders the whole drawer slowly: room for it, without waiting on a clock.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20000 });

// --- fixture --------------------------------------------------------------------------------

const SYNCED = account('5WT001', 'Individual');
const PORTFOLIO = account('USR-001', 'CSV Import', { is_user_created: 1, broker: 'manual' });

const PRESETS = [
  { id: 'wheel_purist', label: 'Wheel Purist', description: 'Assumes the wheel methodology.' },
  { id: 'coach', label: 'Coach', description: 'Leads with a question.' },
];

type Commands = Record<string, (args: Record<string, unknown>) => unknown>;

interface SetUp {
  accounts?: Account[];
  status?: Record<string, boolean | string>;
  commands?: Commands;
  openGroups?: string[];
}

function setUp(options: SetUp = {}) {
  const { host } = installFakeHost('main');
  const commands: Commands = {
    get_sync_status: () => ({ mode: 'local', path: '/data/Tamsel', icloud_available: true, db_exists: false }),
    get_remote_access: () => ({ enabled: false, port: 8787 }),
    ...options.commands,
  };
  vi.mocked(host.invoke).mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    const run = commands[command];
    if (!run) throw new Error(`command ${command} not found`);
    return run(args ?? {});
  });
  const desk = installFakeSidecar({ accounts: options.accounts ?? [SYNCED, PORTFOLIO] });
  const status = { FINNHUB_API_KEY: false, TRADIER_TOKEN: false, ANTHROPIC_API_KEY: false, TASTYTRADE_REFRESH_TOKEN: false, ALPACA_API_KEY_ID: false, TRADIER_ENV_VALUE: 'production', ALPACA_ENV_VALUE: 'paper', ...options.status };
  desk.override('GET', '/credentials/status', () => jsonResponse(status));
  desk.override('GET', '/backup/keep-days', () => jsonResponse({ keep_days: 14 }));
  desk.override('GET', '/dev/allow-synced-import', () => jsonResponse({ enabled: false }));
  desk.override('GET', '/orvell/prefs', () =>
    jsonResponse({ preset: 'wheel_purist', assistant_name: 'Orvell', about_user: '', response_style: '', available_presets: PRESETS }),
  );
  if (options.openGroups) {
    localStorage.setItem(OPEN_GROUPS_KEY, JSON.stringify(Object.fromEntries(options.openGroups.map((g) => [g, true]))));
  }
  return { host, desk };
}

function Opener({ section }: { section?: string }) {
  const { setOpen, openToSection } = useSettingsDrawer();
  useEffect(() => {
    if (section) openToSection(section);
    else setOpen(true);
  }, [section, setOpen, openToSection]);
  return (
    <button type="button" onClick={() => setOpen(true)}>
      Open settings
    </button>
  );
}

async function mountDrawer(section?: string) {
  render(
    <MemoryRouter>
      <AppProviders>
        <Opener section={section} />
        <SettingsDrawerHost />
      </AppProviders>
    </MemoryRouter>,
  );
  return screen.findByRole('dialog', { name: 'Settings' }, { timeout: 5000 });
}

const group = (title: string) => screen.getByRole('region', { name: title });
const card = (title: string) => within(group('Connections')).getByRole('group', { name: title });
const headerOf = (title: string) => screen.getByRole('button', { name: new RegExp(`^${title}`, 'i') });

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

afterEach(() => {
  vi.useRealTimers();
});

// --- frame ----------------------------------------------------------------------------------

describe('frame and groups', () => {
  it('a desk without accounts opens Connections with the get-started box, and stores it', async () => {
    setUp({ accounts: [] });
    await mountDrawer();
    expect(await screen.findByText('Get started')).toBeTruthy();
    expect(await screen.findByRole('region', { name: 'Connections' })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(OPEN_GROUPS_KEY) ?? '{}')).toEqual({ Connections: true });
  });

  it('with accounts, nothing opens by itself and there is no get-started box', async () => {
    const { desk } = setUp();
    await mountDrawer();
    await waitFor(() => expect(desk.calls('GET', '/accounts').length).toBeGreaterThan(0));
    await settle();
    expect(screen.queryByText('Get started')).toBeNull();
    expect(screen.queryByRole('region')).toBeNull();
  });

  it('a page’s target group opens and is stored; a header click closes it again', async () => {
    setUp();
    await mountDrawer('Storage');
    expect(await screen.findByRole('region', { name: 'Storage' })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(OPEN_GROUPS_KEY) ?? '{}')).toEqual({ Storage: true });
    fireEvent.click(headerOf('Storage'));
    expect(screen.queryByRole('region', { name: 'Storage' })).toBeNull();
    expect(JSON.parse(localStorage.getItem(OPEN_GROUPS_KEY) ?? '{}')).toEqual({});
  });

  it('every opening reloads the credential status, the sync folder and the retention', async () => {
    const { desk, host } = setUp({ openGroups: ['Storage'] });
    // The assistant flag of the app's providers reads the credential status too: count the drawer's own.
    const statusCalls = () => desk.calls('GET', '/credentials/status').length;
    await mountDrawer();
    await waitFor(() => expect(desk.calls('GET', '/backup/keep-days')).toHaveLength(1));
    expect(vi.mocked(host.invoke).mock.calls.filter(([c]) => c === 'get_sync_status')).toHaveLength(1);
    await waitFor(() => expect(within(group('Storage')).getByRole('button', { name: '14 days' }).getAttribute('aria-pressed')).toBe('true'));
    await settle();
    const before = statusCalls();
    expect(before).toBeGreaterThanOrEqual(1);

    fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open settings' }));
    await screen.findByRole('dialog', { name: 'Settings' });
    await waitFor(() => expect(statusCalls()).toBe(before + 1));
    expect(desk.calls('GET', '/backup/keep-days')).toHaveLength(2);
    expect(vi.mocked(host.invoke).mock.calls.filter(([c]) => c === 'get_sync_status')).toHaveLength(2);
  });

  it('a click on the dimmed window and Escape close the drawer', async () => {
    setUp();
    await mountDrawer();
    fireEvent.click(screen.getByTestId('settings-dim'));
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open settings' }));
    await screen.findByRole('dialog', { name: 'Settings' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
  });
});

// --- connections ----------------------------------------------------------------------------

describe('TastyTrade', () => {
  it('Save & Verify is inactive until all three fields are filled; it posts without the key header', async () => {
    const { desk } = setUp({ openGroups: ['Connections'] });
    window.__ORVELL_API_KEY__ = 'page-key';
    let answered: RecordedRequest | null = null;
    desk.override('POST', '/setup', (req) => {
      answered = req;
      return jsonResponse({ api_key: 'page-key', accounts: ['5WT001'] });
    });
    await mountDrawer();
    const tasty = await waitFor(() => card('TastyTrade'));
    fireEvent.click(within(tasty).getByRole('button', { name: 'Configure' }));
    const save = within(tasty).getByRole('button', { name: 'Save & Verify' }) as HTMLButtonElement;
    const fill = (placeholder: string, value: string) => fireEvent.change(within(tasty).getByPlaceholderText(placeholder), { target: { value } });

    expect(save.disabled).toBe(true);
    fill('OAuth2 client ID', ' cid ');
    fill('OAuth2 client secret', 'secret');
    expect(save.disabled).toBe(true);
    fill('OAuth2 refresh token', '   ');
    expect(save.disabled).toBe(true);
    fill('OAuth2 refresh token', 'token');
    expect(save.disabled).toBe(false);

    fireEvent.click(save);
    await waitFor(() => expect(within(card('TastyTrade')).getByText('Connected')).toBeTruthy());
    expect(answered!.headers['x-api-key']).toBeUndefined();
    expect(answered!.body).toEqual({ env: 'production', client_id: 'cid', client_secret: 'secret', refresh_token: 'token' });
    // The injected key stays the page's key; nothing is written to storage.
    expect(localStorage.getItem('api_key')).toBeNull();
  });

  it.each([
    ['the sidecar’s detail', () => jsonResponse({ detail: 'TastyTrade validation failed: 401 invalid_grant' }, 400), 'TastyTrade validation failed: 401 invalid_grant'],
    ['no detail', () => new Response('', { status: 500 }), 'Verification failed. Check your credentials.'],
    ['no answer', () => Promise.reject(new TypeError('Failed to fetch')), 'Could not reach the local API server.'],
  ])('a failed verification shows %s', async (_name, respond, text) => {
    const { desk } = setUp({ openGroups: ['Connections'] });
    desk.override('POST', '/setup', respond);
    await mountDrawer();
    const tasty = await waitFor(() => card('TastyTrade'));
    fireEvent.click(within(tasty).getByRole('button', { name: 'Configure' }));
    for (const p of ['OAuth2 client ID', 'OAuth2 client secret', 'OAuth2 refresh token']) fireEvent.change(within(tasty).getByPlaceholderText(p), { target: { value: 'x' } });
    fireEvent.click(within(tasty).getByRole('button', { name: 'Save & Verify' }));
    expect((await within(tasty).findByRole('alert')).textContent).toBe(text);
    expect(within(tasty).queryByText('Connected')).toBeNull();
  });

  it('Disconnect asks once more; leaving the button cancels; a failed request changes nothing', async () => {
    const { desk } = setUp({ openGroups: ['Connections'], status: { TASTYTRADE_REFRESH_TOKEN: true } });
    desk.override('DELETE', '/setup/tastytrade', () => jsonResponse({ detail: 'Keychain delete failed' }, 500));
    await mountDrawer();
    const tasty = await waitFor(() => {
      const c = card('TastyTrade');
      within(c).getByText('Connected');
      return c;
    });
    const button = within(tasty).getByRole('button', { name: 'Disconnect' });
    fireEvent.click(button);
    expect(button.textContent).toBe('Confirm?');
    fireEvent.mouseLeave(button);
    expect(button.textContent).toBe('Disconnect');
    expect(desk.calls('DELETE', '/setup/tastytrade')).toHaveLength(0);

    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(desk.calls('DELETE', '/setup/tastytrade')).toHaveLength(1));
    await settle();
    expect(within(tasty).getByText('Connected')).toBeTruthy();
  });
});

describe('Alpaca', () => {
  it('saves with the key header and marks the chosen environment; disconnect goes back to paper', async () => {
    const { desk } = setUp({ openGroups: ['Connections'] });
    window.__ORVELL_API_KEY__ = 'page-key';
    desk.override('POST', '/setup/alpaca', () => jsonResponse({ ok: true, accounts: [], env: 'live' }));
    desk.override('DELETE', '/setup/alpaca', () => jsonResponse({ ok: true }));
    await mountDrawer();
    const alpaca = await waitFor(() => card('Alpaca'));
    fireEvent.click(within(alpaca).getByRole('button', { name: 'Configure' }));
    fireEvent.click(within(alpaca).getByRole('button', { name: 'Live' }));
    fireEvent.change(within(alpaca).getByPlaceholderText('From app.alpaca.markets → API Keys'), { target: { value: ' AK1 ' } });
    fireEvent.change(within(alpaca).getByPlaceholderText('Shown once when you create the API keys'), { target: { value: 'S1' } });
    fireEvent.click(within(alpaca).getByRole('button', { name: 'Save & Verify' }));
    await waitFor(() => expect(within(alpaca).getByText('Connected')).toBeTruthy());
    const sent = desk.calls('POST', '/setup/alpaca')[0]!;
    expect(sent.headers['x-api-key']).toBe('page-key');
    expect(sent.body).toEqual({ env: 'live', api_key_id: 'AK1', api_secret: 'S1' });

    fireEvent.click(within(alpaca).getByRole('button', { name: 'Reconfigure' }));
    expect(within(alpaca).getByRole('button', { name: 'Live' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(within(alpaca).getByRole('button', { name: 'Cancel' }));

    const disconnect = within(alpaca).getByRole('button', { name: 'Disconnect' });
    fireEvent.click(disconnect);
    fireEvent.click(disconnect);
    await waitFor(() => expect(within(alpaca).queryByText('Connected')).toBeNull());
    fireEvent.click(within(alpaca).getByRole('button', { name: 'Configure' }));
    expect(within(alpaca).getByRole('button', { name: 'Paper' }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('service keys', () => {
  it('Anthropic: a saved key is announced, a removed one too; the value never reaches storage', async () => {
    const { desk } = setUp({ openGroups: ['Connections'] });
    desk.override('PUT', '/credentials', () => jsonResponse({ saved: true, configured: true }));
    desk.override('DELETE', '/credentials/ANTHROPIC_API_KEY', () => jsonResponse({ ok: true }));
    const events: Array<[string, unknown]> = [];
    const onSaved = (e: Event) => events.push(['saved', (e as CustomEvent).detail]);
    const onRemoved = (e: Event) => events.push(['removed', (e as CustomEvent).detail]);
    window.addEventListener('tamsel:credential-saved', onSaved);
    window.addEventListener('tamsel:credential-removed', onRemoved);
    try {
      await mountDrawer();
      const row = await waitFor(() => card('Anthropic'));
      fireEvent.click(within(row).getByRole('button', { name: 'Configure' }));
      const field = within(row).getByPlaceholderText('Paste key here…');
      expect(field.getAttribute('type')).toBe('password');
      fireEvent.change(field, { target: { value: '  sk-ant-secret  ' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      await waitFor(() => expect(within(row).getByText('Saved')).toBeTruthy());
      expect(desk.calls('PUT', '/credentials')[0]!.body).toEqual({ key: 'ANTHROPIC_API_KEY', value: 'sk-ant-secret' });
      expect(within(row).queryByPlaceholderText('Paste key here…')).toBeNull();

      const disconnect = within(row).getByRole('button', { name: 'Disconnect' });
      fireEvent.click(disconnect);
      fireEvent.click(disconnect);
      await waitFor(() => expect(within(row).queryByText('Saved')).toBeNull());
      expect(events).toEqual([
        ['saved', { key: 'ANTHROPIC_API_KEY' }],
        ['removed', { key: 'ANTHROPIC_API_KEY' }],
      ]);
      expect(JSON.stringify({ ...localStorage })).not.toContain('sk-ant-secret');
    } finally {
      window.removeEventListener('tamsel:credential-saved', onSaved);
      window.removeEventListener('tamsel:credential-removed', onRemoved);
    }
  });

  it.each([
    ['400 with a detail shows the detail', () => jsonResponse({ detail: 'Unknown credential key: X' }, 400), 'Unknown credential key: X'],
    ['500 without a body shows "Save failed"', () => new Response('', { status: 500 }), 'Save failed'],
    ['no answer', () => Promise.reject(new TypeError('Failed to fetch')), 'Could not reach server'],
  ])('a failed save: %s', async (_name, respond, text) => {
    const { desk } = setUp({ openGroups: ['Connections'] });
    desk.override('PUT', '/credentials', respond);
    await mountDrawer();
    const row = await waitFor(() => card('Finnhub'));
    fireEvent.click(within(row).getByRole('button', { name: 'Configure' }));
    fireEvent.change(within(row).getByPlaceholderText('Paste key here…'), { target: { value: 'fh' } });
    fireEvent.click(within(row).getByRole('button', { name: 'Save' }));
    expect((await within(row).findByRole('alert')).textContent).toBe(text);
    expect(within(row).queryByText('Saved')).toBeNull();
  });

  it('a removal the sidecar refuses leaves the key shown as saved and announces nothing', async () => {
    const { desk } = setUp({ openGroups: ['Connections'], status: { ANTHROPIC_API_KEY: true } });
    desk.override('DELETE', '/credentials/ANTHROPIC_API_KEY', () => jsonResponse({ detail: 'Keychain delete failed' }, 500));
    const removed = vi.fn();
    window.addEventListener('tamsel:credential-removed', removed);
    try {
      await mountDrawer();
      const row = await waitFor(() => {
        const r = card('Anthropic');
        within(r).getByText('Saved');
        return r;
      });
      const disconnect = within(row).getByRole('button', { name: 'Disconnect' });
      fireEvent.click(disconnect);
      fireEvent.click(disconnect);
      await waitFor(() => expect(desk.calls('DELETE', '/credentials/ANTHROPIC_API_KEY')).toHaveLength(1));
      await settle();
      expect(within(row).getByText('Saved')).toBeTruthy();
      expect(removed).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('tamsel:credential-removed', removed);
    }
  });

  it('Escape cancels and empties the editor; the Tradier environment is sent as it is chosen', async () => {
    const { desk } = setUp({ openGroups: ['Connections'] });
    desk.override('PUT', '/credentials', () => jsonResponse({ saved: true }));
    await mountDrawer();
    const row = await waitFor(() => card('Tradier Token'));
    fireEvent.click(within(row).getByRole('button', { name: 'Configure' }));
    const field = within(row).getByPlaceholderText('Paste key here…');
    fireEvent.change(field, { target: { value: 'abc' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(within(row).queryByPlaceholderText('Paste key here…')).toBeNull();
    fireEvent.click(within(row).getByRole('button', { name: 'Configure' }));
    expect((within(row).getByPlaceholderText('Paste key here…') as HTMLInputElement).value).toBe('');

    const env = within(group('Connections')).getByRole('group', { name: 'Tradier Environment' });
    fireEvent.click(within(env).getByRole('button', { name: 'Sandbox' }));
    expect(within(env).getByRole('button', { name: 'Sandbox' }).getAttribute('aria-pressed')).toBe('true');
    await waitFor(() => expect(desk.calls('PUT', '/credentials').map((r) => r.body)).toEqual([{ key: 'TRADIER_ENV', value: 'sandbox' }]));
  });
});

describe('CSV import', () => {
  it('imports a picked file into a portfolio made on the spot; a second import names the skipped rows', async () => {
    const { desk } = setUp({ accounts: [SYNCED], openGroups: ['Connections'], commands: { 'plugin:dialog|open': () => '/home/me/tasty.csv' } });
    desk.override('POST', '/accounts', (req) => {
      const name = (req.body as { name: string }).name;
      desk.state.accounts.push(account('USR-009', name, { is_user_created: 1, broker: 'manual' }));
      return jsonResponse({ account_number: 'USR-009', label: name });
    });
    let imports = 0;
    desk.override('POST', '/csv-import', () => {
      imports += 1;
      return jsonResponse(imports === 1 ? { inserted: 1234, skipped: 0, account: 'USR-009' } : { inserted: 0, skipped: 1234, account: 'USR-009' });
    });
    await mountDrawer();
    const section = await waitFor(() => within(group('Connections')).getByRole('group', { name: 'Import Transaction History' }));
    fireEvent.click(within(section).getByRole('button', { name: 'File' }));
    await within(section).findByText('tasty.csv');
    // The synced account is no target while synced import is off.
    expect(within(section).getByText('No user portfolios yet — create one below.')).toBeTruthy();
    expect((within(section).getByRole('button', { name: 'Confirm Import' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(within(section).getByPlaceholderText('+ New portfolio…'), { target: { value: 'Old IRA' } });
    fireEvent.click(within(section).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect((within(section).getByRole('combobox', { name: 'Import into' }) as HTMLSelectElement).value).toBe('USR-009'));
    fireEvent.click(within(section).getByRole('button', { name: 'Confirm Import' }));
    expect((await within(section).findByRole('status')).textContent).toBe('✓ Old IRA: 1,234 imported');
    expect(desk.calls('POST', '/csv-import')[0]!.body).toEqual({ path: '/home/me/tasty.csv', account_override: 'USR-009' });

    fireEvent.click(within(section).getByRole('button', { name: 'File' }));
    fireEvent.click(await within(section).findByRole('button', { name: 'Confirm Import' }));
    await waitFor(() => expect(within(section).getAllByRole('status').map((s) => s.textContent)).toContain('✓ Old IRA: 0 imported (1,234 already in DB)'));
  });

  it('a folder import names the files it left out beside the result', async () => {
    const { desk } = setUp({ openGroups: ['Connections'], commands: { 'plugin:dialog|open': () => '/home/me/exports' } });
    desk.override('POST', '/robinhood-import', () =>
      jsonResponse({ account: 'USR-001', inserted: 12, skipped: 0, refused: [{ file: 'b.csv', reason: 'b.csv, line 4: Amount is not a number' }] }),
    );
    await mountDrawer();
    const section = await waitFor(() => within(group('Connections')).getByRole('group', { name: 'Import Transaction History' }));
    fireEvent.click(within(section).getByRole('button', { name: 'Robinhood' }));
    fireEvent.click(within(section).getByRole('button', { name: 'Folder' }));
    await within(section).findByText('exports');
    fireEvent.click(within(section).getByRole('button', { name: 'Confirm Import' }));
    expect((await within(section).findByRole('status')).textContent).toMatch(/: 12 imported$/);
    expect((await within(section).findByRole('alert')).textContent).toContain('Not imported: b.csv, line 4: Amount is not a number');
  });

  it('an import that held futures rows says they were skipped and why', async () => {
    const { desk } = setUp({ openGroups: ['Connections'], commands: { 'plugin:dialog|open': () => '/home/me/tasty.csv' } });
    desk.override('POST', '/csv-import', () => jsonResponse({ inserted: 40, skipped: 0, ignored: 2, futures_skipped: 12, crypto_skipped: 0, account: 'USR-001' }));
    await mountDrawer();
    const section = await waitFor(() => within(group('Connections')).getByRole('group', { name: 'Import Transaction History' }));
    fireEvent.click(within(section).getByRole('button', { name: 'File' }));
    await within(section).findByText('tasty.csv');
    fireEvent.click(within(section).getByRole('button', { name: 'Confirm Import' }));
    await waitFor(() =>
      expect(within(section).getAllByRole('status').map((s) => s.textContent)).toEqual([
        expect.stringMatching(/: 40 imported$/),
        '12 futures rows skipped: futures are not tracked',
      ]),
    );
  });

  it('Robinhood goes to its own route; a failed import shows the error; a cancelled dialog changes nothing', async () => {
    let answer: unknown = '/home/me/rh.csv';
    const { desk } = setUp({ openGroups: ['Connections'], commands: { 'plugin:dialog|open': () => answer } });
    desk.override('POST', '/robinhood-import', () => jsonResponse({ detail: 'Not a Robinhood activity export' }, 400));
    await mountDrawer();
    const section = await waitFor(() => within(group('Connections')).getByRole('group', { name: 'Import Transaction History' }));
    fireEvent.click(within(section).getByRole('button', { name: 'Robinhood' }));
    fireEvent.click(within(section).getByRole('button', { name: 'Folder' }));
    await within(section).findByText('rh.csv');
    fireEvent.click(within(section).getByRole('button', { name: 'Confirm Import' }));
    expect((await within(section).findByRole('alert')).textContent).toContain('Not a Robinhood activity export');
    expect(desk.calls('POST', '/robinhood-import')[0]!.body).toEqual({ path: '/home/me/rh.csv', account_override: 'USR-001' });

    fireEvent.click(within(section).getByRole('button', { name: 'Cancel' }));
    answer = null;
    fireEvent.click(within(section).getByRole('button', { name: 'File' }));
    await settle();
    expect(within(section).queryByText('rh.csv')).toBeNull();
  });
});

// --- intelligence ---------------------------------------------------------------------------

describe('assistant preferences', () => {
  it('saving a blank name saves "Tamsel" and tells the chat widget', async () => {
    const { desk } = setUp({ openGroups: ['Intelligence'] });
    desk.override('PUT', '/orvell/prefs', (req) => jsonResponse({ ...(req.body as object), available_presets: PRESETS }));
    const changed = vi.fn();
    window.addEventListener('tamsel:prefs-changed', changed);
    try {
      await mountDrawer();
      const name = (await screen.findByRole('textbox', { name: 'Intelligence Name' })) as HTMLInputElement;
      await waitFor(() => expect(name.value).toBe('Tamsel'));
      expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
      fireEvent.change(name, { target: { value: '   ' } });
      fireEvent.click(within(group('Intelligence')).getByRole('button', { name: 'Coach' }));
      expect(within(group('Intelligence')).getByText('Leads with a question.')).toBeTruthy();
      fireEvent.click(within(group('Intelligence')).getByRole('button', { name: 'Save' }));
      await within(group('Intelligence')).findByRole('button', { name: '✓ Saved' });
      expect(desk.calls('PUT', '/orvell/prefs')[0]!.body).toEqual({ preset: 'coach', assistant_name: 'Tamsel', about_user: '', response_style: '' });
      expect(changed).toHaveBeenCalledTimes(1);
      expect(name.value).toBe('Tamsel');
    } finally {
      window.removeEventListener('tamsel:prefs-changed', changed);
    }
  });

  it.each([
    ['a time-out', () => hangingResponse, 'Save timed out — the local API may be busy. Try again in a moment.'],
    ['a refusal', () => () => jsonResponse({ detail: 'about_user exceeds 4000 chars' }, 400), 'about_user exceeds 4000 chars'],
  ])('%s shows its text; Cancel restores the saved values', async (_name, respond, text) => {
    const { desk } = setUp({ openGroups: ['Intelligence'] });
    desk.override('PUT', '/orvell/prefs', respond());
    await mountDrawer();
    const about = (await screen.findByRole('textbox', { name: 'About You' })) as HTMLTextAreaElement;
    await waitFor(() => expect(within(group('Intelligence')).getByRole('button', { name: 'Wheel Purist' })).toBeTruthy());
    fireEvent.change(about, { target: { value: 'x' } });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(within(group('Intelligence')).getByRole('button', { name: 'Save' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(31000);
    });
    expect((await within(group('Intelligence')).findByRole('alert')).textContent).toContain(text);
    fireEvent.click(within(group('Intelligence')).getByRole('button', { name: 'Cancel' }));
    expect(about.value).toBe('');
    expect(within(group('Intelligence')).queryByRole('alert')).toBeNull();
  });
});

// --- trading and display --------------------------------------------------------------------

describe('trading', () => {
  it('the TES slider reads one decimal and a double click resets it to 1.5; Reset to defaults resets all seven', async () => {
    setUp({ openGroups: ['Trading'] });
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ tesCloseThreshold: 2.3, rollDte: 21, putCloseTarget: 80 }));
    await mountDrawer();
    const tes = (await screen.findByRole('slider', { name: 'TES Close Threshold' })) as HTMLInputElement;
    expect(screen.getByTestId('TES Close Threshold value').textContent).toBe('2.3');
    fireEvent.doubleClick(tes);
    expect(screen.getByTestId('TES Close Threshold value').textContent).toBe('1.5');
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).tesCloseThreshold).toBe(1.5);

    fireEvent.click(screen.getByRole('button', { name: 'Reset to defaults' }));
    const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
    expect([stored.rollDte, stored.rollCapturedCeiling, stored.putCloseTarget, stored.floorBreachThreshold, stored.tesCloseThreshold, stored.ccAboveCbCloseTarget, stored.ccBelowCbCloseTarget]).toEqual([7, 50, 66, 25, 1.5, 75, 68]);
  });

  it('a strategy’s delete says how many trades are tagged and removes it', async () => {
    const { desk } = setUp({ openGroups: ['Trading'] });
    desk.state.books = [{ id: 4, account: '5WT001', name: 'Wheel', color: '#6366f1', trade_count: 1 }];
    await mountDrawer();
    const row = await screen.findByTestId('strategy-4');
    expect(within(row).getByText('1 trade')).toBeTruthy();
    fireEvent.click(within(row).getByRole('button', { name: 'Delete Wheel' }));
    const ask = within(row).getByRole('alertdialog');
    expect(ask.textContent).toContain('1 trade is tagged with this strategy. Positions assigned to it will become Unassigned. Trades themselves are preserved.');
    fireEvent.click(within(ask).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.getByText('No strategies yet — add one below.')).toBeTruthy());
  });
});

describe('display', () => {
  const root = () => document.documentElement;

  it('Dark → Midnight → Dark swaps the custom accent out and back in', async () => {
    setUp({ openGroups: ['Display'] });
    localStorage.setItem(COLOR_OVERRIDES_KEY, JSON.stringify({ dark: { '--accent': '#ff0088' }, midnight: { '--bg-base': '#000011' } }));
    root().style.setProperty('--accent', '#ff0088');
    await mountDrawer();
    expect(await screen.findByText('CUSTOM')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'Midnight' }));
    expect(root().getAttribute('data-theme')).toBe('midnight');
    expect(root().style.getPropertyValue('--accent')).toBe('');
    expect(root().style.getPropertyValue('--bg-base')).toBe('#000011');
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    expect(root().style.getPropertyValue('--accent')).toBe('#ff0088');
    expect(root().style.getPropertyValue('--bg-base')).toBe('');
  });

  it('an accent equal to the surface is marked low-contrast; ↺ and "Reset all" remove overrides', async () => {
    setUp({ openGroups: ['Display'] });
    await mountDrawer();
    fireEvent.click(await screen.findByRole('button', { name: /Customize Colors/ }));
    const accent = within(group('Display')).getByRole('group', { name: 'Accent' });
    expect(within(accent).queryByRole('img', { name: 'Low contrast' })).toBeNull();
    fireEvent.input(within(accent).getByLabelText('Accent color'), { target: { value: '#13131a' } });
    expect(within(accent).getByRole('img', { name: 'Low contrast' }).getAttribute('title')).toBe('Low contrast against app surface — may be hard to read');
    expect(root().style.getPropertyValue('--accent')).toBe('#13131a');
    expect(JSON.parse(localStorage.getItem(COLOR_OVERRIDES_KEY)!)).toEqual({ dark: { '--accent': '#13131a' } });

    fireEvent.click(within(accent).getByRole('button', { name: 'Reset Accent' }));
    expect(root().style.getPropertyValue('--accent')).toBe('');
    expect(JSON.parse(localStorage.getItem(COLOR_OVERRIDES_KEY)!)).toEqual({});

    const surface = within(group('Display')).getByRole('group', { name: 'Surface' });
    fireEvent.input(within(surface).getByLabelText('Surface color'), { target: { value: '#6366f1' } });
    // Against the new surface, the theme's own accent is now hard to read.
    expect(within(accent).getByRole('img', { name: 'Low contrast' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reset all to theme defaults' }));
    expect(root().style.getPropertyValue('--bg-surface')).toBe('');
    expect(JSON.parse(localStorage.getItem(COLOR_OVERRIDES_KEY)!)).toEqual({});
  });

  it('Reset to Defaults restores the display settings and keeps the overrides stored', async () => {
    setUp({ openGroups: ['Display'] });
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'midnight', rowDensity: 'compact', priceDecimals: 2 }));
    localStorage.setItem(COLOR_OVERRIDES_KEY, JSON.stringify({ midnight: { '--accent': '#ff0088' } }));
    root().style.setProperty('--accent', '#ff0088');
    await mountDrawer();
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    const ask = screen.getByRole('alertdialog', { name: 'Reset to Defaults' });
    expect(ask.textContent).toContain('Not affected: the sync folder, the API connections');
    fireEvent.click(within(ask).getByRole('button', { name: 'Reset' }));
    expect(screen.queryByRole('alertdialog', { name: 'Reset to Defaults' })).toBeNull();
    expect(root().getAttribute('data-theme')).toBe('dark');
    expect(screen.getByRole('button', { name: /^Compact/ }).getAttribute('aria-pressed')).toBe('false');
    // Midnight's accent leaves the page with Midnight, and stays stored for it.
    expect(root().style.getPropertyValue('--accent')).toBe('');
    expect(JSON.parse(localStorage.getItem(COLOR_OVERRIDES_KEY)!)).toEqual({ midnight: { '--accent': '#ff0088' } });
  });
});

// --- storage, sync folder, mobile -----------------------------------------------------------

describe('storage', () => {
  it('a retention choice shows at once and is sent', async () => {
    const { desk } = setUp({ openGroups: ['Storage'] });
    desk.override('PUT', '/backup/keep-days', () => jsonResponse({ detail: 'nope' }, 500));
    await mountDrawer();
    const storage = await waitFor(() => group('Storage'));
    await waitFor(() => expect(within(storage).getByRole('button', { name: '14 days' }).getAttribute('aria-pressed')).toBe('true'));
    fireEvent.click(within(storage).getByRole('button', { name: '30 days' }));
    expect(within(storage).getByRole('button', { name: '30 days' }).getAttribute('aria-pressed')).toBe('true');
    await waitFor(() => expect(desk.calls('PUT', '/backup/keep-days')[0]?.body).toEqual({ keep_days: 30 }));
  });

  it('restore: the list loads on first opening, a row asks before restoring, a failure is shown in place', async () => {
    const { desk } = setUp({ openGroups: ['Storage'] });
    desk.override('GET', '/backup/list', () =>
      jsonResponse({ local: [{ date: '2026-12-15', time: '09:30', manual: true, size_kb: 412, path: '/d/backups/desk_2026-12-15_manual.db' }], custom: [] }),
    );
    let restores = 0;
    desk.override('POST', '/backup/restore', () => {
      restores += 1;
      return restores === 1 ? jsonResponse({ detail: 'A sync is running; restore the backup when it has finished' }, 409) : jsonResponse({ ok: true });
    });
    await mountDrawer();
    fireEvent.click(await screen.findByRole('button', { name: 'Restore' }));
    const list = await screen.findByRole('list', { name: 'Backups' });
    expect(screen.getByText('1 backup(s) found')).toBeTruthy();
    const row = within(list).getByRole('listitem');
    expect(row.textContent).toContain('Local');
    expect(row.textContent).toContain('Manual');
    expect(row.textContent).toContain('412 KB');
    fireEvent.click(within(row).getByRole('button', { name: 'Restore' }));
    expect(within(row).getByText('Restore to 2026-12-15 09:30?')).toBeTruthy();
    fireEvent.click(within(row).getByRole('button', { name: 'Confirm' }));
    expect((await within(row).findByRole('alert')).textContent).toBe(
      'Restore failed: A sync is running; restore the backup when it has finished. Your database was not changed.',
    );
    expect(desk.calls('POST', '/backup/restore')[0]!.body).toEqual({ path: '/d/backups/desk_2026-12-15_manual.db' });
    fireEvent.click(within(row).getByRole('button', { name: 'Confirm' }));
    expect((await screen.findByRole('status')).textContent).toBe('Restore complete. Restart Tamsel to apply.');
  });
});

describe('sync folder', () => {
  it('iCloud when it is not available does nothing', async () => {
    const { host } = setUp({
      openGroups: ['Sync'],
      commands: { get_sync_status: () => ({ mode: 'local', path: '', icloud_available: false, db_exists: false }) },
    });
    await mountDrawer();
    const icloud = await waitFor(() => within(group('Sync')).getByRole('button', { name: /^iCloud/ }));
    expect(icloud.textContent).toContain('Not available');
    fireEvent.click(icloud);
    await settle();
    expect(vi.mocked(host.invoke).mock.calls.map(([c]) => c)).not.toContain('sync_target_has_db');
    expect(within(group('Sync')).queryByRole('alertdialog')).toBeNull();
  });

  it('switching asks first, applies through the shell, then offers to quit', async () => {
    let mode = 'local';
    const { host } = setUp({
      openGroups: ['Sync'],
      commands: {
        get_sync_status: () => ({ mode, path: mode === 'icloud' ? '/cloud/Tamsel' : '', icloud_available: true, db_exists: false }),
        sync_target_has_db: () => true,
        set_sync_folder: (args) => {
          mode = String(args.mode);
          return null;
        },
        quit_app: () => null,
      },
    });
    await mountDrawer();
    fireEvent.click(await waitFor(() => within(group('Sync')).getByRole('button', { name: /^iCloud/ })));
    const ask = await within(group('Sync')).findByRole('alertdialog');
    expect(ask.textContent).toContain('Switch to: ~/Library/Mobile Documents/com~apple~CloudDocs/Tamsel');
    expect(ask.textContent).toContain('An existing Tamsel database was found at this location.');
    expect((within(group('Sync')).getByRole('button', { name: /^Local/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(ask).getByRole('button', { name: 'Confirm' }));
    await within(group('Sync')).findByText('Restart Required');
    expect(within(group('Sync')).getByRole('button', { name: /^iCloud/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(within(group('Sync')).getByRole('button', { name: 'Quit Tamsel' }));
    const calls = vi.mocked(host.invoke).mock.calls;
    expect(calls.find(([c]) => c === 'set_sync_folder')?.[1]).toEqual({ mode: 'icloud' });
    await waitFor(() => expect(calls.map(([c]) => c)).toContain('quit_app'));
  });
});

describe('mobile', () => {
  it('a port of 80 shows the allowed range with Apply inactive; a valid change is applied through the shell', async () => {
    const { host } = setUp({ openGroups: ['Mobile'], commands: { set_remote_access: () => null } });
    await mountDrawer();
    const mobile = await waitFor(() => group('Mobile'));
    fireEvent.click(within(mobile).getByRole('switch', { name: 'Remote Access' }));
    expect(within(mobile).getByText('Enabled')).toBeTruthy();
    const port = within(mobile).getByRole('spinbutton', { name: 'Port' });
    fireEvent.change(port, { target: { value: '80' } });
    expect(within(mobile).getByText('1024–65535')).toBeTruthy();
    expect((within(mobile).getByRole('button', { name: 'Apply' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(port, { target: { value: '9000' } });
    fireEvent.click(within(mobile).getByRole('button', { name: 'Apply' }));
    await within(mobile).findByText('Restart Tamsel to apply remote access changes.');
    expect(vi.mocked(host.invoke).mock.calls.find(([c]) => c === 'set_remote_access')?.[1]).toEqual({ enabled: true, port: 9000 });
    // Pairing waits for the restart that turns remote access on.
    expect(within(mobile).queryByRole('button', { name: 'Pair Device' })).toBeNull();
  });

  async function openPairing() {
    // Fake timers from the start, so that the countdown and the poll run on them.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await mountDrawer();
    fireEvent.click(await screen.findByRole('button', { name: 'Pair Device' }));
    return screen.findByRole('dialog', { name: 'Pair iOS Device' });
  }

  const PAIRING = { v: 1, scheme: 'http', lan: '192.168.1.20', ts: '', port: 8787, key: 'k'.repeat(32) };

  it('the pairing dialog shows the code and closes by itself after 15 s when no device pairs', async () => {
    const { desk } = setUp({ openGroups: ['Mobile'], commands: { get_remote_access: () => ({ enabled: true, port: 8787 }), get_pairing_info: () => PAIRING } });
    desk.override('GET', '/pair/status', () => jsonResponse({ paired: false }));
    const dialog = await openPairing();
    await within(dialog).findByTitle('Pairing code');
    expect(within(dialog).getByLabelText('Seconds left').textContent).toBe('15s');
    expect(within(dialog).getByRole('group', { name: 'Tailscale' }).textContent).toContain('Not detected');
    const key = within(dialog).getByRole('group', { name: 'API Key' });
    expect(key.textContent).toContain('•'.repeat(20));
    expect(key.textContent).not.toContain(PAIRING.key);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(14000);
    });
    expect(screen.getByRole('dialog', { name: 'Pair iOS Device' })).toBeTruthy();
    expect(desk.calls('GET', '/pair/status').length).toBeGreaterThanOrEqual(6);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1100);
    });
    expect(screen.queryByRole('dialog', { name: 'Pair iOS Device' })).toBeNull();
  });

  it('a paired device turns the dialog into "✓ Connected! Closing…", closed 1.5 s later', async () => {
    let paired = false;
    const { desk } = setUp({ openGroups: ['Mobile'], commands: { get_remote_access: () => ({ enabled: true, port: 8787 }), get_pairing_info: () => PAIRING } });
    desk.override('GET', '/pair/status', () => jsonResponse({ paired }));
    const dialog = await openPairing();
    await within(dialog).findByTitle('Pairing code');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2100);
    });
    paired = true;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(within(dialog).getByRole('status').textContent).toBe('✓ Connected! Closing…');
    const polls = desk.calls('GET', '/pair/status').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1600);
    });
    expect(screen.queryByRole('dialog', { name: 'Pair iOS Device' })).toBeNull();
    expect(desk.calls('GET', '/pair/status').length).toBe(polls);
  });

  it('a failed pairing-info command says so', async () => {
    setUp({
      openGroups: ['Mobile'],
      commands: {
        get_remote_access: () => ({ enabled: true, port: 8787 }),
        get_pairing_info: () => {
          throw new Error('no key');
        },
      },
    });
    const dialog = await openPairing();
    expect(await within(dialog).findByText('Failed to load pairing info.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog', { name: 'Pair iOS Device' })).toBeNull();
  });
});
