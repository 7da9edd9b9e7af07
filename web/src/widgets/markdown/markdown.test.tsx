import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../test/fakeHost';
import { highlightParts } from './highlight';
import { safeUrl } from './links';
import { MarkdownView } from './MarkdownView';

const view = (content: string, extra: { prose?: boolean; highlight?: string } = {}) =>
  render(<MarkdownView content={content} {...extra} />).container;

const marks = (root: HTMLElement) => [...root.querySelectorAll('mark')].map((m) => m.textContent);

describe('safeUrl', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['http://example.com', 'http://example.com/'],
    ['mailto:desk@example.com', 'mailto:desk@example.com'],
    ['javascript:alert(1)', ''],
    [' JavaScript:alert(1)', ''],
    ['data:text/html,<b>x</b>', ''],
    ['file:///etc/passwd', ''],
    ['/positions', ''],
    ['tamsel://localhost/x', ''],
    ['', ''],
  ])('%s → %s', (input, expected) => {
    expect(safeUrl(input)).toBe(expected);
  });
});

describe('highlightParts', () => {
  it.each([
    { name: 'regular-expression characters match literally', text: 'a.b axb', query: 'a.b', hits: ['a.b'] },
    { name: 'any case, trimmed', text: 'Radar and RADAR', query: '  radar ', hits: ['Radar', 'RADAR'] },
    { name: 'brackets and stars', text: 'x [1]* y', query: '[1]*', hits: ['[1]*'] },
    { name: 'a blank query marks nothing', text: 'abc', query: '   ', hits: [] },
  ])('$name', ({ text, query, hits }) => {
    const parts = highlightParts(text, query);
    expect(parts.map((p) => p.text).join('')).toBe(text);
    expect(parts.filter((p) => p.hit).map((p) => p.text)).toEqual(hits);
  });
});

describe('MarkdownView', () => {
  it('renders an ordered list with bullets, not numbers', () => {
    const root = view('1. first\n2. second');
    expect(root.querySelector('ol')).toBeNull();
    const items = screen.getAllByRole('listitem');
    expect(items.map((i) => i.textContent)).toEqual(['•first', '•second']);
  });

  it('renders a table of the GitHub extension, with strike-through and a task list', () => {
    const root = view('| Symbol | P&L |\n|---|--:|\n| AAPL | ~~12~~ 14 |\n\n- [x] rolled\n- [ ] closed');
    expect([...root.querySelectorAll('th')].map((c) => c.textContent)).toEqual(['Symbol', 'P&L']);
    expect([...root.querySelectorAll('td')].map((c) => c.textContent)).toEqual(['AAPL', '12 14']);
    expect(root.querySelector('td:last-child')?.getAttribute('style')).toContain('text-align: right');
    expect(root.querySelector('del')?.textContent).toBe('12');
    const boxes = [...root.querySelectorAll<HTMLInputElement>('input[type=checkbox]')];
    expect(boxes.map((b) => b.checked)).toEqual([true, false]);
  });

  it('shows raw HTML of the source as text, never as elements', () => {
    const root = view('Hi <img src=x onerror="alert(1)"> <script>alert(2)</script> <b>bold</b>\n\n<div onclick="x()">block</div>');
    expect(root.querySelector('img, script, b, div[onclick]')).toBeNull();
    expect(root.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(root.textContent).toContain('<div onclick="x()">block</div>');
  });

  it.each([
    { name: 'https', source: '[docs](https://example.com/d)', href: 'https://example.com/d' },
    { name: 'mailto', source: '[mail](mailto:a@example.com)', href: 'mailto:a@example.com' },
    { name: 'an autolink', source: 'see https://example.com/x now', href: 'https://example.com/x' },
    { name: 'javascript', source: '[bad](javascript:alert(1))', href: null },
    { name: 'a relative address', source: '[page](/positions)', href: null },
    { name: 'data', source: '[d](data:text/html,hi)', href: null },
  ])('a link of $name is a link only when its scheme is safe', ({ source, href }) => {
    const root = view(source);
    const a = root.querySelector('a');
    expect(a?.getAttribute('href') ?? null).toBe(href);
  });

  it('opens a link through the desktop program and keeps the page', () => {
    const { host } = installFakeHost();
    view('[docs](https://example.com/d)');
    const link = screen.getByText('docs');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(host.invoke).toHaveBeenCalledWith('open_url', { url: 'https://example.com/d' });
  });

  it('opens a link in a new window without opener when there is no desktop program', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    view('[docs](https://example.com/d)');
    fireEvent.click(screen.getByText('docs'));
    await vi.waitFor(() => expect(open).toHaveBeenCalledWith('https://example.com/d', '_blank', 'noopener,noreferrer'));
  });

  it('shows a picture as a link and never loads it', () => {
    const root = view('![chart](https://example.com/c.png) ![x](javascript:alert(1))');
    expect(root.querySelector('img')).toBeNull();
    expect(root.querySelector('a')?.getAttribute('href')).toBe('https://example.com/c.png');
    expect(root.querySelectorAll('a')).toHaveLength(1);
    expect(root.textContent).toContain('chart');
  });

  it('marks the search text in paragraphs, headings, list items, cells and link texts, not in code', () => {
    const root = view(
      '# Roll a.b\n\nroll axb and a.b\n\n- a.b item\n\n| c |\n|---|\n| A.B |\n\n[a.b link](https://example.com)\n\n`a.b` and\n\n```\na.b\n```',
      { highlight: ' a.b ' },
    );
    expect(marks(root)).toEqual(['a.b', 'a.b', 'a.b', 'A.B', 'a.b']);
    expect(root.querySelector('code mark')).toBeNull();
    expect(root.querySelector('mark')?.getAttribute('style')).toContain('color: rgb(249, 115, 22)');
  });

  it('styles block code apart from inline code', () => {
    const root = view('`x`\n\n```\ny\n```');
    const [inline, block] = [...root.querySelectorAll('code')];
    expect(inline?.getAttribute('style')).toContain('var(--color-roll)');
    expect(block?.getAttribute('style')).not.toContain('var(--color-roll)');
  });
});
