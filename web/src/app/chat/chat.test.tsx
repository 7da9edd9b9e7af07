import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { streamedResponse } from '../../test/streamedResponse';
import { installFakeFetch, jsonResponse, type RecordedRequest } from '../../test/fakeFetch';
import { AppProviders } from '../AppProviders';
import { useUnderlying } from '../selections/UnderlyingContext';
import { assistantName, initialOf } from './assistantName';
import { focusSymbol, resizedPanel, toolCallLabel } from './chatRules';
import { ChatWidget } from './ChatWidget';

describe('toolCallLabel', () => {
  it.each([
    ['get_position_details', { position_id: 42 }, 'Looking up position #42'],
    ['list_positions', {}, 'Listing positions'],
    ['list_positions', { symbol: 'AAPL' }, 'Listing positions (AAPL)'],
    ['list_positions', { symbol: 'AAPL', account: 'IRA', direction: 'short', option_type: 'P', instrument: 'Equity Option' }, 'Listing positions (AAPL, IRA, short, puts, Equity Option)'],
    ['list_positions', { option_type: 'C' }, 'Listing positions (calls)'],
    ['compute_roll', { new_strike: 150, new_exp: '2026-02-20' }, 'Modeling roll to $150 2026-02-20'],
    ['current_quote', { symbol: 'MSFT' }, 'Fetching live quote for MSFT'],
    ['historical_trades', { symbol: 'KO', action: 'STO', since: '2025-01-01' }, 'Querying trades (KO, STO, since 2025-01-01)'],
    ['historical_trades', {}, 'Querying trades'],
    ['simulate_underlying_move', { symbol: 'NVDA', use_earnings_move: true, pct_change: 5 }, 'Modeling NVDA earnings move'],
    ['simulate_underlying_move', { symbol: 'NVDA', target_price: 120 }, 'Modeling NVDA → $120'],
    ['simulate_underlying_move', { symbol: 'NVDA', pct_change: 5 }, 'Modeling NVDA +5%'],
    ['simulate_underlying_move', { symbol: 'NVDA', pct_change: -7.5 }, 'Modeling NVDA -7.5%'],
    ['simulate_underlying_move', {}, 'Modeling ? scenario'],
    ['suggest_close', { x: 1 }, 'Calling suggest_close'],
  ])('%s %j → %s', (name, input, label) => {
    expect(toolCallLabel({ name, input })).toBe(label);
  });
});

describe('focus symbol, name and panel size', () => {
  it.each([
    { underlying: null, path: '/intel/msft', expected: 'MSFT' },
    { underlying: null, path: '/intel/brk.b', expected: 'BRK.B' },
    { underlying: 'KO', path: '/intel/msft', expected: 'KO' },
    { underlying: null, path: '/intel', expected: null },
    { underlying: null, path: '/positions', expected: null },
    { underlying: null, path: '/intel/BRK%2FB', expected: null },
  ])('underlying $underlying on $path focuses on $expected', ({ underlying, path, expected }) => {
    expect(focusSymbol(underlying, path)).toBe(expected);
  });

  it.each([
    [{ assistant_name: 'Orvell' }, 'Tamsel'],
    [{ assistant_name: 'quill' }, 'quill'],
    [{ assistant_name: '   ' }, 'Current'],
    [null, 'Current'],
  ])('prefs %j name the assistant %s', (prefs, name) => {
    expect(assistantName(prefs, 'Current')).toBe(name);
  });

  it('shows the upper-cased initial, the default one for a blank name', () => {
    expect([initialOf('quill'), initialOf('  ')]).toEqual(['Q', 'T']);
  });

  it.each([
    { name: 'grows left and up', dx: -100, dy: -50, expected: { width: 560, height: 670 } },
    { name: 'dragged right and down, never below the minimum', dx: 900, dy: 900, expected: { width: 320, height: 400 } },
  ])('the grip $name', ({ dx, dy, expected }) => {
    expect(resizedPanel({ width: 460, height: 620 }, dx, dy)).toEqual(expected);
  });
});

// --- the widget against a faked sidecar -----------------------------------------------------

interface Desk {
  anthropic: boolean;
  name: string;
  history: unknown;
  chat: (req: RecordedRequest) => Response | Promise<Response>;
}

function fakeDesk(overrides: Partial<Desk> = {}) {
  const desk: Desk = {
    anthropic: true,
    name: 'Orvell',
    history: [],
    chat: () => new Response('data: {"done": true}\n\n'),
    ...overrides,
  };
  const fetched = installFakeFetch((req) => {
    const path = req.url.replace(/\?.*$/, '');
    if (path === '/api/credentials/status') return jsonResponse({ ANTHROPIC_API_KEY: desk.anthropic });
    if (path === '/api/orvell/prefs') return jsonResponse({ assistant_name: desk.name });
    if (path === '/api/chat/history' && req.method === 'GET') return jsonResponse(desk.history);
    if (path === '/api/chat/history' && req.method === 'DELETE') return jsonResponse({ cleared: 'default' });
    if (path === '/api/chat') return desk.chat(req);
    if (path === '/api/accounts') return jsonResponse([]);
    return jsonResponse({});
  });
  return { desk, ...fetched };
}

let setUnderlying: (s: string | null) => void = () => {};
function UnderlyingHandle() {
  setUnderlying = useUnderlying().setUnderlying;
  return null;
}

function mount(path = '/dashboard') {
  render(
    <MemoryRouter initialEntries={[path]}>
      <AppProviders>
        <UnderlyingHandle />
        <ChatWidget />
      </AppProviders>
    </MemoryRouter>,
  );
}

const launcher = () => screen.findByRole('button', { name: /^Chat with / });
// The panel's module (with the Markdown renderer) loads on first use, slowly on a busy machine.
configure({ asyncUtilTimeout: 8000 });
// The Markdown renderer is slow to load on a busy machine; these tests wait for it.
vi.setConfig({ testTimeout: 30000 });
const panel = () => screen.findByRole('dialog');

async function openPanel() {
  fireEvent.click(await launcher());
  return panel();
}

async function ask(text: string) {
  const dialog = await panel();
  const input = within(dialog).getByRole('textbox');
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
}

const chatRequests = (requests: RecordedRequest[]) => requests.filter((r) => r.url.endsWith('/api/chat'));

describe('ChatWidget', () => {
  it('shows the launcher with the name’s initial only while the assistant is configured', async () => {
    fakeDesk({ name: 'quill' });
    mount();
    await waitFor(async () => expect((await launcher()).textContent).toBe('Q'));
    expect((await launcher()).getAttribute('aria-label')).toBe('Chat with quill');
  });

  it('reads the name again when the preferences change', async () => {
    const { desk } = fakeDesk();
    mount();
    await waitFor(async () => expect((await launcher()).textContent).toBe('T'));
    desk.name = 'Ledger';
    act(() => void window.dispatchEvent(new Event('tamsel:prefs-changed')));
    await waitFor(async () => expect((await launcher()).textContent).toBe('L'));
  });

  it('has no launcher without the key', async () => {
    const { requests } = fakeDesk({ anthropic: false });
    mount();
    await waitFor(() => expect(requests.some((r) => r.url.endsWith('/credentials/status'))).toBe(true));
    expect(screen.queryByRole('button', { name: /^Chat with / })).toBeNull();
  });

  it('streams an answer: tool chips first with "Working…", then the text; the body carries focus and settings', async () => {
    const answer = streamedResponse();
    const { requests } = fakeDesk({ chat: () => answer.response });
    localStorage.setItem('orvell_settings', JSON.stringify({ rollDte: 14, putCloseTarget: 70 }));
    mount('/intel/brk.b');
    const dialog = await openPanel();
    expect(within(dialog).getByText('Focused on BRK.B')).toBeTruthy();
    await ask('  How is my book?  ');
    await waitFor(() => expect(within(dialog).getByText('Thinking…')).toBeTruthy());

    act(() => answer.push({ tool_call: { name: 'list_positions', input: { symbol: 'AAPL' } } }));
    await waitFor(() => expect(within(dialog).getByText('Working…')).toBeTruthy());
    expect(within(dialog).getByText('◇ Listing positions (AAPL)')).toBeTruthy();

    act(() => {
      answer.push({ text: '| Sym | P&L |\n|---|---|\n' });
      answer.push({ text: '| AAPL | 12 |\n' });
      answer.push({ done: true });
    });
    await waitFor(() => expect(dialog.querySelector('td')?.textContent).toBe('AAPL'));
    const chip = within(dialog).getByText('◇ Listing positions (AAPL)');
    const table = dialog.querySelector('table')!;
    expect(chip.compareDocumentPosition(table) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(within(dialog).queryByText('Working…')).toBeNull();

    const [req] = chatRequests(requests);
    expect(req?.method).toBe('POST');
    expect(req?.headers['content-type']).toBe('application/json');
    expect(req?.body).toEqual({
      message: 'How is my book?',
      thread_id: 'default',
      symbol: 'BRK.B',
      zilo_settings: {
        roll_dte: 14,
        put_close_target: 70,
        floor_breach_threshold: 25,
        tes_close_threshold: 1.5,
        cc_above_cb_close_target: 75,
        cc_below_cb_close_target: 68,
      },
    });
    await waitFor(() => expect(within(dialog).getByRole<HTMLButtonElement>('button', { name: 'Send' }).disabled).toBe(true));
  });

  it('leaves out the symbol without a focus, and takes the sidebar symbol over the route', async () => {
    const { requests } = fakeDesk();
    mount('/intel/msft');
    const dialog = await openPanel();
    act(() => setUnderlying('KO'));
    await waitFor(() => expect(within(dialog).getByText('Focused on KO')).toBeTruthy());
    await ask('a');
    act(() => setUnderlying(null));
    await waitFor(() => expect(within(dialog).getByText('Focused on MSFT')).toBeTruthy());
    await waitFor(() => expect(chatRequests(requests)).toHaveLength(1));
    expect((chatRequests(requests)[0]?.body as { symbol?: string }).symbol).toBe('KO');
  });

  it.each([
    {
      name: 'an error event replaces the answer and its chips',
      chat: () => new Response('data: {"tool_call": {"name": "current_quote", "input": {"symbol": "X"}}}\n\ndata: {"text": "part"}\n\ndata: {"error": "Rate limited"}\n\n'),
      shown: 'Error: Rate limited',
    },
    { name: 'a refused request', chat: () => jsonResponse({ detail: 'Rate limit exceeded' }, 429), shown: 'Sorry, something went wrong: Chat error: 429' },
    { name: 'no sidecar', chat: () => Promise.reject(new TypeError('Failed to fetch')), shown: 'Sorry, something went wrong: Failed to fetch' },
  ])('$name: the question stays and the answer says what happened', async ({ chat, shown }) => {
    fakeDesk({ chat });
    mount();
    const dialog = await openPanel();
    await ask('why?');
    await waitFor(() => expect(within(dialog).getByText(shown)).toBeTruthy());
    expect(within(dialog).getByText('why?')).toBeTruthy();
    expect(dialog.querySelector('[data-tool-chip]')).toBeNull();
  });

  it('Shift+Enter does not send; a blank question is not sent', async () => {
    const { requests } = fakeDesk();
    mount();
    const dialog = await openPanel();
    const input = within(dialog).getByRole('textbox');
    fireEvent.change(input, { target: { value: 'line one' } });
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(chatRequests(requests)).toHaveLength(0);
  });

  it('loads the stored thread once, keeps it when closed, and Clear empties it', async () => {
    const { requests } = fakeDesk({
      history: [
        { id: 1, thread_id: 'default', role: 'user', content: 'earlier question', created_at: '2026-01-02 10:00:00' },
        { id: 2, thread_id: 'default', role: 'assistant', content: '**earlier** answer', created_at: '2026-01-02 10:00:01' },
      ],
    });
    mount();
    let dialog = await openPanel();
    await waitFor(() => expect(within(dialog).getByText('earlier question')).toBeTruthy());
    expect(within(dialog).getByText('earlier').tagName).toBe('STRONG');
    fireEvent.click(await launcher());
    expect(screen.queryByRole('dialog')).toBeNull();
    dialog = await openPanel();
    expect(within(dialog).getByText('earlier question')).toBeTruthy();
    expect(requests.filter((r) => r.url.includes('/chat/history') && r.method === 'GET')).toHaveLength(1);

    fireEvent.click(within(dialog).getByRole('button', { name: 'Clear' }));
    await waitFor(() => expect(within(dialog).getByText(/Ask about any position/)).toBeTruthy());
    expect(requests.find((r) => r.method === 'DELETE')?.url).toBe('/api/chat/history?thread_id=default');
  });

  it('tamsel:open opens the panel with the question in the input, unsent; without one the input stays', async () => {
    const { requests } = fakeDesk();
    mount();
    await launcher();
    await act(async () => {}); // the launcher's listeners are attached after it shows
    act(() => void window.dispatchEvent(new CustomEvent('tamsel:open', { detail: { message: 'Explain my cycles' } })));
    const dialog = await panel();
    const input = within(dialog).getByRole<HTMLTextAreaElement>('textbox');
    await waitFor(() => expect(input.value).toBe('Explain my cycles'));
    fireEvent.change(input, { target: { value: 'my own words' } });
    act(() => void window.dispatchEvent(new CustomEvent('tamsel:open', { detail: {} })));
    expect(input.value).toBe('my own words');
    expect(chatRequests(requests)).toHaveLength(0);
  });

  it('removing the Anthropic key takes the launcher and the open panel away at once', async () => {
    fakeDesk();
    mount();
    await openPanel();
    act(() => void window.dispatchEvent(new CustomEvent('tamsel:credential-removed', { detail: { key: 'ANTHROPIC_API_KEY' } })));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('button', { name: /^Chat with / })).toBeNull();
  });

  it('drops an answer still streaming into a thread that was cleared', async () => {
    const answer = streamedResponse();
    fakeDesk({ chat: () => answer.response });
    mount();
    const dialog = await openPanel();
    await ask('first');
    await waitFor(() => expect(within(dialog).getByText('Thinking…')).toBeTruthy());
    fireEvent.click(within(dialog).getByRole('button', { name: 'Clear' }));
    await waitFor(() => expect(within(dialog).getByText(/Ask about any position/)).toBeTruthy());
    act(() => {
      answer.push({ text: 'late text' });
      answer.push({ done: true });
    });
    await waitFor(() => expect(within(dialog).getByRole<HTMLButtonElement>('button', { name: 'Send' })).toBeTruthy());
    expect(within(dialog).queryByText('late text')).toBeNull();
  });
});
