import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AssistantStatusProvider } from '../app/assistant/AssistantStatusContext';
import Help from '../pages/Help';
import { installFakeFetch, jsonResponse } from '../test/fakeFetch';
import { installFakeHost } from '../test/fakeHost';
import { HELP_ARTICLES } from './articles';
import { matchingArticles } from './helpSearch';

configure({ asyncUtilTimeout: 8000 });
// The Markdown renderer is slow to load on a busy machine; these tests wait for it.
vi.setConfig({ testTimeout: 30000 });

function mount(options: { anthropic?: boolean; feed?: () => Response | Promise<Response> } = {}) {
  installFakeFetch((req) => {
    if (req.url.endsWith('/credentials/status')) return jsonResponse({ ANTHROPIC_API_KEY: options.anthropic ?? false });
    return options.feed ? options.feed() : jsonResponse({}, 404);
  });
  return render(
    <AssistantStatusProvider>
      <Help />
    </AssistantStatusProvider>,
  );
}

const list = () => screen.getByRole('navigation', { name: 'Help articles' });
const title = () => screen.getByRole('heading', { level: 1 }).textContent;
const listed = () => within(list()).queryAllByRole('button').map((b) => b.textContent?.slice(1));
const search = (text: string) => fireEvent.change(screen.getByRole('searchbox', { name: 'Search help' }), { target: { value: text } });
const choose = (name: string) => fireEvent.click(within(list()).getByRole('button', { name: new RegExp(name.replace(/[&()]/g, '.')) }));

describe('help articles', () => {
  it('are 23, each with a body, a question and a heading', () => {
    expect(HELP_ARTICLES).toHaveLength(23);
    expect(new Set(HELP_ARTICLES.map((a) => a.id)).size).toBe(23);
    for (const a of HELP_ARTICLES) {
      expect(a.content, a.id).toMatch(/^## /m);
      expect(a.orvellPrompt.endsWith('?'), a.id).toBe(true);
    }
  });

  it('a search matches title, group and body, in any case, as typed', () => {
    const ids = (q: string) => matchingArticles(HELP_ARTICLES, q).map((a) => a.id);
    expect(ids('PRUNED')).toEqual(['backup']);
    expect(ids('radar')).toContain('radar');
    expect(ids('radar').length).toBeGreaterThan(1);
    expect(ids('about')).toContain('updates');
    expect(ids('   ')).toHaveLength(23);
  });
});

describe('Help page', () => {
  it.each([
    { stored: 'no-such-article', shown: 'Welcome to Tamsel' },
    { stored: null, shown: 'Welcome to Tamsel' },
    { stored: 'backup', shown: 'Backup & Restore' },
  ])('opens $shown for a stored id $stored', ({ stored, shown }) => {
    if (stored) localStorage.setItem('help:activeId', stored);
    mount();
    expect(title()).toBe(shown);
  });

  it('remembers the chosen article and scrolls the pane to its top', () => {
    mount();
    const pane = document.querySelector<HTMLElement>('[data-help-pane]')!;
    pane.scrollTop = 300;
    choose('Radar');
    expect(title()).toBe('Radar');
    expect(localStorage.getItem('help:activeId')).toBe('radar');
    expect(pane.scrollTop).toBe(0);
  });

  it('a word only in the body of one article leaves it alone in its group, active, the word marked', () => {
    mount();
    search('pruned');
    expect(listed()).toEqual(['Backup & Restore']);
    expect(within(list()).getByText('Settings')).toBeTruthy();
    expect(title()).toBe('Backup & Restore');
    const marks = [...document.querySelectorAll('article mark')].map((m) => m.textContent);
    expect(marks).toContain('pruned');
  });

  it('a search without a match shows "No results" and keeps the article', () => {
    mount();
    choose('Calendar');
    search('zzqx');
    expect(within(list()).getByText('No results')).toBeTruthy();
    expect(title()).toBe('Calendar');
  });

  it('marks the search text in titles literally', () => {
    mount();
    search('&');
    const marked = [...list().querySelectorAll('mark')].map((m) => m.textContent);
    expect(marked.length).toBeGreaterThan(0);
    expect(new Set(marked)).toEqual(new Set(['&']));
    search('b.ck');
    expect(list().querySelector('mark')).toBeNull();
  });

  it('checks for updates: disabled while it runs, then the newer version and a download through the desktop program', async () => {
    const { host } = installFakeHost();
    let answer: (r: Response) => void = () => {};
    localStorage.setItem('help:activeId', 'updates');
    mount({ feed: () => new Promise<Response>((resolve) => (answer = resolve)) });
    const { invoke } = host;
    (invoke as unknown as { mockImplementation: (f: (c: string) => Promise<unknown>) => void }).mockImplementation(async (c: string) =>
      c === 'plugin:app|version' ? '1.0.13' : null,
    );
    fireEvent.click(screen.getByRole('button', { name: '↻ Check for Updates' }));
    const running = screen.getByRole<HTMLButtonElement>('button', { name: 'Checking…' });
    expect(running.disabled).toBe(true);
    await act(async () => answer(jsonResponse({ tag_name: 'v1.2.0', html_url: 'https://example.com/releases/v1.2.0' })));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Tamsel 1.2.0 is available. You\'re on 1.0.13.Download release'));
    fireEvent.click(screen.getByRole('button', { name: 'Download release' }));
    await waitFor(() => expect(invoke).toHaveBeenCalledWith('open_url', { url: 'https://example.com/releases/v1.2.0' }));
  });

  it('says why an update check failed', async () => {
    localStorage.setItem('help:activeId', 'updates');
    mount({ feed: () => jsonResponse({}, 502) });
    fireEvent.click(screen.getByRole('button', { name: '↻ Check for Updates' }));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Update check failed: 502'));
  });

  it('offers the article’s question to the assistant only while it is configured', async () => {
    mount({ anthropic: true });
    choose('Backup');
    const opened: unknown[] = [];
    window.addEventListener('tamsel:open', (e) => opened.push((e as CustomEvent).detail));
    fireEvent.click(await screen.findByRole('button', { name: /Ask about Tamsel Intelligence/ }));
    expect(opened).toEqual([{ message: HELP_ARTICLES.find((a) => a.id === 'backup')!.orvellPrompt }]);
  });

  it('has no assistant footer without the key', async () => {
    mount({ anthropic: false });
    await act(async () => {});
    expect(screen.queryByText('Still have questions?')).toBeNull();
  });
});
