import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppProviders } from '../../app/AppProviders';
import { streamedResponse } from '../../test/streamedResponse';
import { installFakeFetch, jsonResponse, type RecordedRequest } from '../../test/fakeFetch';
import Intel from '../Intel';
import { LAST_RESULT_KEY } from './intelRules';
import type { ChartAnswer, IntelResult } from './types';

vi.setConfig({ testTimeout: 20000 });

const points = (n: number, from = 100) =>
  Array.from({ length: n }, (_, i) => ({ date: `2026-11-${String(i + 1).padStart(2, '0')}`, value: from + i }));

function series(n: number, from = 100): Required<Pick<ChartAnswer, 'rsi_series' | 'macd_series' | 'price_series'>> {
  const p = points(n, from);
  return {
    rsi_series: p.map((x) => ({ date: x.date, rsi: 40 + (x.value % 20) })),
    macd_series: p.map((x) => ({ date: x.date, macd: 0.5, signal: 0.2, histogram: 0.3 })),
    price_series: p.map((x) => ({ date: x.date, close: x.value })),
  };
}

function dossier(symbol: string, extra: Partial<IntelResult> = {}): IntelResult {
  return {
    symbol,
    company_name: `${symbol} Inc.`,
    sector: 'Technology',
    sector_color: '#3b82f6',
    positions: [],
    wheel_cycles: [],
    realized_pnl_by_account: [],
    earnings: null,
    brask: null,
    brask_puts: [],
    zilo_radar: [],
    technicals: { trend: 'Uptrend', current_price: 150, change_pct: 1.25, rsi: 58, rsi_signal: 'Bullish', bars_analyzed: 286, ...series(5) },
    financials: {},
    earnings_surprises: [],
    ...extra,
  };
}

interface Desk {
  credentials: Record<string, boolean>;
  intel: (symbol: string) => Response | Promise<Response>;
  chart: (symbol: string, range: string) => Response | Promise<Response>;
  fundamentals: (symbol: string) => Response | Promise<Response>;
  chat: (req: RecordedRequest) => Response | Promise<Response>;
  history: unknown[];
}

function fakeDesk(overrides: Partial<Desk> = {}) {
  const desk: Desk = {
    credentials: { FINNHUB_API_KEY: false, ANTHROPIC_API_KEY: true },
    intel: (s) => jsonResponse(dossier(s)),
    chart: () => jsonResponse(series(8, 200)),
    fundamentals: () => new Response('data: {"done": true}\n\n'),
    chat: () => new Response('data: {"done": true}\n\n'),
    history: [],
    ...overrides,
  };
  const fetched = installFakeFetch((req) => {
    const url = new URL(req.url, 'http://page.test');
    const path = url.pathname;
    let m: RegExpExecArray | null;
    if (path === '/api/credentials/status') return jsonResponse(desk.credentials);
    if (path === '/api/intel/save') return jsonResponse({ saved: 'Intel_X.md' });
    if ((m = /^\/api\/intel\/([^/]+)\/chart$/.exec(path))) return desk.chart(decodeURIComponent(m[1]!), url.searchParams.get('range') ?? '');
    if ((m = /^\/api\/intel\/([^/]+)\/fundamentals$/.exec(path))) return desk.fundamentals(decodeURIComponent(m[1]!));
    if ((m = /^\/api\/intel\/([^/]+)$/.exec(path))) return desk.intel(decodeURIComponent(m[1]!));
    if (path === '/api/chat/history') return jsonResponse(req.method === 'GET' ? desk.history : { cleared: true });
    if (path === '/api/chat') return desk.chat(req);
    if (path === '/api/accounts') return jsonResponse([]);
    return jsonResponse({});
  });
  const paths = (re: RegExp) => fetched.requests.map((r) => new URL(r.url, 'http://page.test')).filter((u) => re.test(u.pathname));
  return { desk, ...fetched, paths };
}

let navigateTo: (to: string) => void = () => {};
function NavigateHandle() {
  navigateTo = useNavigate();
  return null;
}

function mount(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AppProviders>
        <NavigateHandle />
        <Routes>
          <Route path="/intel" element={<Intel />} />
          <Route path="/intel/:symbol" element={<Intel />} />
        </Routes>
      </AppProviders>
    </MemoryRouter>,
  );
}

const field = () => screen.getByRole('textbox', { name: 'Symbol' }) as HTMLInputElement;
const titleSymbol = () => document.querySelector('[data-intel-symbol]')?.textContent ?? null;
const region = (name: string) => screen.getByRole('region', { name });

afterEach(() => {
  vi.restoreAllMocks();
});

describe('analysis', () => {
  it('a route symbol in lower case is analysed upper-cased and kept for the next start', async () => {
    const { paths } = fakeDesk();
    mount('/intel/aapl');
    await waitFor(() => expect(titleSymbol()).toBe('AAPL'));
    expect(field().value).toBe('AAPL');
    expect(paths(/^\/api\/intel\/[^/]+$/).map((u) => u.pathname)).toEqual(['/api/intel/AAPL']);
    expect(JSON.parse(localStorage.getItem(LAST_RESULT_KEY)!)).toMatchObject({ symbol: 'AAPL', query: 'AAPL', data: { symbol: 'AAPL' } });
    expect(screen.getByText('+1.3% today')).toBeTruthy();
    expect(screen.getByText('Finnhub API required for key metrics and earnings data')).toBeTruthy();
  });

  it('a result too large for the storage quota is shown all the same', async () => {
    fakeDesk();
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === LAST_RESULT_KEY) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      setItem.call(this, key, value);
    });
    mount('/intel/KO');
    await waitFor(() => expect(titleSymbol()).toBe('KO'));
    expect(region('Technicals')).toBeTruthy();
    expect(localStorage.getItem(LAST_RESULT_KEY)).toBeNull();
  });

  it('a failed analysis shows its error and no result', async () => {
    fakeDesk({ intel: () => jsonResponse({ detail: "Invalid symbol: 'A B'" }, 400) });
    mount('/intel');
    fireEvent.change(field(), { target: { value: 'a b' } });
    expect(field().value).toBe('A B');
    fireEvent.click(screen.getByRole('button', { name: 'Analyze' }));
    expect(await screen.findByText("API /intel/A%20B → 400: Invalid symbol: 'A B'")).toBeTruthy();
    expect(titleSymbol()).toBeNull();
    expect(screen.queryByText('Enter a symbol to begin')).toBeNull();
  });

  it('a route symbol that arrives while an analysis loads fills the field but is not analysed', async () => {
    let answer: (r: Response) => void = () => {};
    const { paths } = fakeDesk({ intel: (s) => (s === 'AAPL' ? new Promise<Response>((resolve) => (answer = resolve)) : jsonResponse(dossier(s))) });
    mount('/intel/AAPL');
    expect(await screen.findByText('Pulling positions, technicals, and market data…')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Analyzing…' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => navigateTo('/intel/msft'));
    expect(field().value).toBe('MSFT');
    await act(async () => answer(jsonResponse(dossier('AAPL'))));
    await waitFor(() => expect(titleSymbol()).toBe('AAPL'));
    expect(paths(/^\/api\/intel\/[^/]+$/).map((u) => u.pathname)).toEqual(['/api/intel/AAPL']);
  });

  it('"✕ Clear" forgets the analysis, and a symbol without desk data says so', async () => {
    fakeDesk();
    mount('/intel');
    expect(screen.getByText('Enter a symbol to begin')).toBeTruthy();
    fireEvent.change(field(), { target: { value: 'wmt' } });
    fireEvent.submit(field().closest('form')!);
    expect(await screen.findByText('No open positions or desk data found for WMT.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '✕ Clear' }));
    expect(screen.getByText('Enter a symbol to begin')).toBeTruthy();
    expect(field().value).toBe('');
    expect(localStorage.getItem(LAST_RESULT_KEY)).toBeNull();
  });
});

describe('the cards read what the sidecar stores', () => {
  const fallen = (symbol: string, timeOfDay: string) =>
    dossier(symbol, {
      // After a fall the first swing low lies above the price.
      technicals: { ...dossier(symbol).technicals, current_price: 315.65, support: [322.66, 301.2, 310.4] },
      earnings: { earnings_date: '2026-12-03', time_of_day: timeOfDay, confirmed: 1 },
    });

  it.each([
    ['BMO', 'Time: Before Market Open'],
    ['AMC', 'Time: After Market Close'],
  ])('nearest support is the highest level below the price; earnings time %s reads "%s"', async (stored, text) => {
    fakeDesk({ intel: (s) => jsonResponse(fallen(s, stored)) });
    mount('/intel/MSFT');
    await waitFor(() => expect(titleSymbol()).toBe('MSFT'));
    const setup = document.querySelector('[data-put-setup]') as HTMLElement;
    expect(within(setup).getByText('NEAREST SUPPORT').parentElement!.textContent).toBe('NEAREST SUPPORT$310.40-1.7% away');
    expect(within(region('Earnings')).getByText(text)).toBeTruthy();
    // KEY LEVELS agrees: the swing low overhead is no support now.
    expect(within(region('Technicals')).getByText(/^Support:/).textContent).toBe('Support: $310.40, $301.20');
  });

  it('no support below the price shows none, and an unknown earnings time shows no time', async () => {
    const result = fallen('MSFT', 'Unknown');
    result.technicals = { ...result.technicals, support: [322.66, 330] };
    fakeDesk({ intel: () => jsonResponse(result) });
    mount('/intel/MSFT');
    await waitFor(() => expect(titleSymbol()).toBe('MSFT'));
    expect(within(document.querySelector('[data-put-setup]') as HTMLElement).queryByText('NEAREST SUPPORT')).toBeNull();
    expect(region('Earnings').textContent).toContain('Next Date: 12/03/2026');
    expect(region('Earnings').textContent).not.toContain('Time:');
  });
});

describe('dates and strikes read as on the other pages', () => {
  const held = (symbol: string) =>
    dossier(symbol, {
      positions: [
        { id: 1, account_label: 'Margin', instrument_type: 'Equity Option', option_type: 'P', direction: 'Short', quantity: -1, strike: 112.5, expiration_date: '2027-02-12', current_dte: 57 },
        { id: 2, account_label: 'Margin', instrument_type: 'Equity Option', option_type: 'C', direction: 'Short', quantity: -1, strike: 2.125, expiration_date: '2027-02-12' },
      ],
      earnings: { earnings_date: '2027-01-28', time_of_day: 'AMC', confirmed: 1 },
    });

  it.each<{ format: string; expiry: string; earnings: string }>([
    { format: 'MM/DD/YYYY', expiry: '02/12/2027', earnings: '01/28/2027' },
    { format: 'DD/MM/YYYY', expiry: '12/02/2027', earnings: '28/01/2027' },
    { format: 'YYYY-MM-DD', expiry: '2027-02-12', earnings: '2027-01-28' },
  ])('$format', async ({ format, expiry, earnings }) => {
    localStorage.setItem('orvell_settings', JSON.stringify({ dateFormat: format }));
    fakeDesk({ intel: (s) => jsonResponse(held(s)) });
    mount('/intel/KO');
    await waitFor(() => expect(titleSymbol()).toBe('KO'));
    const positions = region('Open Positions').textContent ?? '';
    expect(positions).toContain(`-1 × $112.50 exp ${expiry} (57d)`);
    expect(positions).toContain(`-1 × $2.125 exp ${expiry}`);
    expect(region('Earnings').textContent).toContain(`Next Date: ${earnings}`);
  });
});

describe('charts', () => {
  it('3M draws from the dossier; another range is fetched once; an empty answer keeps the charts until the range is left and chosen again', async () => {
    localStorage.setItem('intel_chart_range', '3M');
    const { paths } = fakeDesk({
      chart: (_s, range) => (range === '6M' ? jsonResponse({ rsi_series: [], macd_series: [], price_series: [] }) : jsonResponse(series(8, 200))),
    });
    mount('/intel/KO');
    await waitFor(() => expect(document.querySelector('[data-chart="price"]')).not.toBeNull());
    const charts = region('Technicals');
    const chartRanges = () => paths(/\/chart$/).map((u) => u.searchParams.get('range'));
    expect(chartRanges()).toEqual([]);

    const pick = async (range: string) => {
      fireEvent.click(within(charts).getByRole('button', { name: range }));
      await waitFor(() => expect(within(charts).queryByText('Loading…')).toBeNull());
    };
    await pick('1Y');
    await pick('3M');
    await pick('1Y');
    expect(chartRanges()).toEqual(['1Y']);
    expect(localStorage.getItem('intel_chart_range')).toBe('1Y');

    await pick('6M');
    expect(document.querySelector('[data-chart="price"]')).not.toBeNull();
    expect(within(charts).queryByText('No data available for 6M')).toBeNull();
    await pick('1Y');
    await pick('6M');
    expect(within(charts).getByText('No data available for 6M')).toBeTruthy();
    expect(chartRanges()).toEqual(['1Y', '6M']);
  });

  it('a failed chart request caches nothing: the range is asked again', async () => {
    let fail = true;
    const { paths } = fakeDesk({ chart: () => (fail ? Promise.reject(new TypeError('Failed to fetch')) : jsonResponse(series(8))) });
    localStorage.setItem('intel_chart_range', '3M');
    mount('/intel/KO');
    await waitFor(() => expect(titleSymbol()).toBe('KO'));
    const charts = region('Technicals');
    fireEvent.click(within(charts).getByRole('button', { name: '5D' }));
    await waitFor(() => expect(paths(/\/chart$/)).toHaveLength(1));
    fireEvent.click(within(charts).getByRole('button', { name: '3M' }));
    fail = false;
    fireEvent.click(within(charts).getByRole('button', { name: '5D' }));
    await waitFor(() => expect(paths(/\/chart$/)).toHaveLength(2));
  });

  it('hidden charts are kept; the RSI card follows the shown series', async () => {
    localStorage.setItem('intel_hidden_charts', '["macd"]');
    localStorage.setItem('intel_chart_range', '3M');
    fakeDesk();
    mount('/intel/KO');
    await waitFor(() => expect(document.querySelector('[data-chart="price"]')).not.toBeNull());
    expect(document.querySelector('[data-chart="macd"]')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Customize' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Price' }));
    expect(document.querySelector('[data-chart="price"]')).toBeNull();
    expect(JSON.parse(localStorage.getItem('intel_hidden_charts')!)).toEqual(['macd', 'price']);
    expect(screen.getByRole('group', { name: 'CHARTS' })).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('group', { name: 'CHARTS' })).toBeNull();
    // The last RSI point of the dossier's series: 40 + 104 % 20.
    const rsiCard = document.querySelector('[data-metric="RSI (14) · 3M"]')!;
    expect(rsiCard.textContent).toBe('RSI (14) · 3M44.0Bearish');
  });
});

describe('fundamentals and the report', () => {
  it('the brief streams in; the report carries it only while it is this symbol’s', async () => {
    const brief = streamedResponse();
    const { requests } = fakeDesk({ fundamentals: () => brief.response });
    mount('/intel/KO');
    await waitFor(() => expect(titleSymbol()).toBe('KO'));
    const card = region('Fundamentals');
    fireEvent.click(within(card).getByRole('button', { name: 'Generate' }));
    expect(await within(card).findByText('Tamsel is researching KO…')).toBeTruthy();
    await act(async () => brief.push({ text: 'Steady **dividend** grower.' }));
    await act(async () => {
      brief.push({ done: true });
      brief.end();
    });
    await waitFor(() => expect(within(card).getByRole('button', { name: '↻ Regenerate' })).toBeTruthy());

    fireEvent.click(screen.getByRole('button', { name: '↓ Save Report' }));
    expect(await screen.findByRole('button', { name: '✓ Saved to Reports' })).toBeTruthy();
    const saves = requests.filter((r) => r.url.endsWith('/api/intel/save'));
    expect(saves.map((r) => r.body)).toEqual([{ symbol: 'KO', data: dossier('KO'), fundamentals: 'Steady **dividend** grower.' }]);

    // A new analysis clears the brief: the report goes without it.
    fireEvent.change(field(), { target: { value: 'AMD' } });
    fireEvent.click(screen.getByRole('button', { name: 'Analyze' }));
    await waitFor(() => expect(titleSymbol()).toBe('AMD'));
    fireEvent.click(screen.getByRole('button', { name: '↓ Save Report' }));
    await waitFor(() => expect(requests.filter((r) => r.url.endsWith('/api/intel/save'))).toHaveLength(2));
    expect(requests.filter((r) => r.url.endsWith('/api/intel/save'))[1]!.body).toEqual({ symbol: 'AMD', data: dossier('AMD') });
  });

  it('without an Anthropic key the brief cannot be generated and says where to connect one', async () => {
    fakeDesk({ credentials: { FINNHUB_API_KEY: true, ANTHROPIC_API_KEY: false } });
    mount('/intel/KO');
    await waitFor(() => expect(titleSymbol()).toBe('KO'));
    const card = region('Fundamentals');
    expect((within(card).getByRole('button', { name: 'Generate' }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(card).getByRole('button', { name: 'Settings → Anthropic' })).toBeTruthy();
    expect(screen.queryByText('Finnhub API required for key metrics and earnings data')).toBeNull();
    // No assistant: no chat column.
    expect(screen.queryByRole('complementary')).toBeNull();
  });
});

describe('chat', () => {
  it('a handed-over question waits in the input; the answer streams on the symbol’s thread; an error event replaces it', async () => {
    localStorage.setItem('tamsel-intel-prefill', 'Roll the call?');
    const answer = streamedResponse();
    const { requests } = fakeDesk({ history: [{ id: 1, role: 'user', content: 'Earlier question' }, { id: 2, role: 'assistant', content: 'Earlier answer' }], chat: () => answer.response });
    mount('/intel/ko');
    const panel = await screen.findByRole('complementary', { name: 'Ask about KO' });
    const input = within(panel).getByRole('textbox') as HTMLTextAreaElement;
    await waitFor(() => expect(input.value).toBe('Roll the call?'));
    expect(localStorage.getItem('tamsel-intel-prefill')).toBeNull();
    await within(panel).findByText('Earlier answer');
    expect(requests.some((r) => r.url.endsWith('/api/chat'))).toBe(false);
    expect(requests.filter((r) => r.url.includes('/api/chat/history')).map((r) => new URL(r.url, 'http://x').searchParams.get('thread_id'))).toContain('intel:KO');

    fireEvent.keyDown(input, { key: 'Enter' });
    expect(within(panel).getByText('Tamsel is thinking…')).toBeTruthy();
    const sent = requests.filter((r) => r.url.endsWith('/api/chat'));
    expect(sent.map((r) => r.body)).toEqual([{ message: 'Roll the call?', thread_id: 'intel:KO' }]);
    await act(async () => answer.push({ text: 'Roll out ' }));
    await act(async () => answer.push({ text: 'a month.' }));
    expect(within(panel).getByText('Roll out a month.')).toBeTruthy();
    await act(async () => answer.push({ error: 'overloaded' }));
    expect(within(panel).getByText('Error: overloaded')).toBeTruthy();
  });

  it('a refused chat request becomes the answer’s text, and Clear empties the thread', async () => {
    const { requests } = fakeDesk({ chat: () => new Response('', { status: 503 }) });
    mount('/intel/KO');
    const panel = await screen.findByRole('complementary', { name: 'Ask about KO' });
    const input = within(panel).getByRole('textbox');
    fireEvent.change(input, { target: { value: 'Hello' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await within(panel).findByText('Error: Chat error: 503')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Clear' }));
    expect(await within(panel).findByText('Ask anything about KO — positions, options, strategy, or market context.')).toBeTruthy();
    expect(requests.some((r) => r.method === 'DELETE' && r.url.includes('thread_id=intel%3AKO'))).toBe(true);
  });
});
