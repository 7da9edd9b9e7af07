import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { installFakeFetch, jsonResponse } from '../../test/fakeFetch';
import { putFilterValues } from '../../test/screenParams';
import type { PutRec, WatchlistItem } from './putScreen';
import { PutScreenTable } from './PutScreenTable';
import { AddToListButton } from './radarParts';
import { WatchlistView } from './WatchlistView';
import type { Watchlist } from './watchlists';

const USER_LISTS: Watchlist[] = [
  { id: 1, name: 'Put Screen', owner: 'brask', color: null, item_count: 2 },
  { id: 10, name: 'Tech', owner: 'user', color: '#3b82f6', item_count: 0 },
];

const ITEMS: WatchlistItem[] = [
  { symbol: 'PLTR', brask_score: 8.4, price: 49, iv: 0.6 },
  { symbol: 'AAPL', brask_score: 7.1, price: 190, iv: 0.22 },
];

const RECS: PutRec[] = [
  {
    symbol: 'PLTR',
    price: 50,
    puts: [
      { strike_suggested: 52, brask_score: 8.4, dte_suggested: 30, filter_mode: 'Edge', iv: 0.6 },
      { strike_suggested: 45, brask_score: 8.1, dte_suggested: 30, pass_filter: 0 },
      { strike_suggested: 48, brask_score: 7.9, dte_suggested: 37 },
    ],
  },
];

function renderPut(lists = USER_LISTS, onCopy = vi.fn(async () => {})) {
  installFakeFetch(() => jsonResponse({}));
  render(
    <MemoryRouter>
      <PutScreenTable items={ITEMS} recs={RECS} lists={lists} onCopy={onCopy} filterValues={putFilterValues()} />
    </MemoryRouter>,
  );
  return onCopy;
}

const header = () => within(document.querySelector<HTMLElement>('[data-testid="put-screen-table"] > thead')!);
const row = (symbol: string) => document.querySelector<HTMLElement>(`tr[data-symbol="${symbol}"]`)!;

// Rendering whole tables in jsdom is slow on a loaded machine.
vi.setConfig({ testTimeout: 20000 });

describe('put screen table', () => {
  it('the best strike above the price reads in the money; a row opens into its candidates with ★ on the server’s first', () => {
    renderPut();
    expect(row('PLTR').textContent).toContain('4.0% ITM');
    fireEvent.click(row('PLTR'));
    expect(JSON.parse(localStorage.getItem('brask_expanded')!)).toEqual(['PLTR']);
    const detail = row('PLTR').nextElementSibling as HTMLElement;
    expect(detail.textContent).toContain('Put Candidates');
    expect(detail.textContent).toContain('IV range (50–150%)');
    expect(detail.textContent).toContain('Edge Mode');
    const starred = () => within(detail).getAllByText(/★/).map((el) => el.closest('tr')!.textContent);
    expect(starred()).toHaveLength(1);
    expect(starred()[0]).toContain('$52.00');

    fireEvent.click(header().getByText('Strike'));
    // strike descending: 52, 48, 45 — the star stays on 52
    const strikes = () => [...detail.querySelectorAll(':scope table tbody tr')].map((tr) => tr.children[1]!.textContent);
    expect(strikes()).toEqual(['$52.00', '$48.00', '$45.00']);
    fireEvent.click(header().getByText('Strike ↓'));
    expect(strikes()).toEqual(['$45.00', '$48.00', '$52.00']);
    expect(starred()[0]).toContain('$52.00');
    fireEvent.click(header().getByText('Symbol'));
    expect(strikes()).toEqual(['$52.00', '$45.00', '$48.00']);
    expect(starred()[0]).toMatch(/^1 ★/);
    expect(localStorage.getItem('brask:sortKey')).toBe('symbol');
    expect(localStorage.getItem('brask:sortDir')).toBe('desc');
  });

  it('an item without a recs entry shows its own score and price, and no put candidates when opened', () => {
    renderPut();
    expect(row('AAPL').textContent).toContain('7.1');
    expect(row('AAPL').textContent).toContain('$190.00');
    fireEvent.click(row('AAPL'));
    expect((row('AAPL').nextElementSibling as HTMLElement).textContent).toContain('No put candidates on record for this symbol.');
  });

  it('hiding every column leaves the chevron and action columns; the hidden set is stored', () => {
    renderPut();
    fireEvent.click(screen.getByRole('button', { name: 'Columns' }));
    for (const box of within(screen.getByRole('menu')).getAllByRole('checkbox')) if ((box as HTMLInputElement).checked) fireEvent.click(box);
    expect(row('PLTR').children).toHaveLength(2);
    expect(JSON.parse(localStorage.getItem('brask:hidden')!)).toHaveLength(15);
  });
});

describe('add to list', () => {
  it('is absent when the user has no lists of their own', () => {
    const { container } = render(<AddToListButton symbol="PLTR" lists={[USER_LISTS[0]!]} onCopy={async () => {}} />);
    expect(container.textContent).toBe('');
  });

  it('copies into the chosen list and says so for 2 s; a failure says "Error"', async () => {
    vi.useFakeTimers();
    try {
      const onCopy = vi.fn(async () => {});
      const { rerender } = render(<AddToListButton symbol="PLTR" lists={USER_LISTS} onCopy={onCopy} />);
      fireEvent.click(screen.getByTitle('Add PLTR to a list'));
      fireEvent.mouseDown(screen.getByRole('menuitem', { name: 'Tech' }));
      await act(async () => {});
      expect(onCopy).toHaveBeenCalledWith(10, 'PLTR');
      expect(screen.getByTitle('Add PLTR to a list').textContent).toBe('✓ Tech');
      await act(async () => {
        vi.advanceTimersByTime(2000);
      });
      expect(screen.getByTitle('Add PLTR to a list').textContent).toBe('+ List');
      rerender(<AddToListButton symbol="PLTR" lists={USER_LISTS} onCopy={async () => Promise.reject(new Error('409'))} />);
      fireEvent.click(screen.getByTitle('Add PLTR to a list'));
      fireEvent.mouseDown(screen.getByRole('menuitem', { name: 'Tech' }));
      await act(async () => {});
      expect(screen.getByTitle('Add PLTR to a list').textContent).toBe('Error');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('user watch list', () => {
  const LIST = USER_LISTS[1]!;
  function renderList(items: WatchlistItem[], respond = () => jsonResponse({ ok: true })) {
    const fake = installFakeFetch(respond);
    const onRefresh = vi.fn(async () => {});
    const onRemove = vi.fn();
    render(
      <MemoryRouter>
        <WatchlistView list={LIST} items={items} recs={RECS} onRemove={onRemove} onRefresh={onRefresh} />
      </MemoryRouter>,
    );
    return { fake, onRefresh, onRemove };
  }

  it('a symbol typed in lower case is added in upper case with its notes; the fields then clear', async () => {
    const { fake, onRefresh } = renderList([]);
    expect(screen.getByText('No symbols yet — add one above')).toBeTruthy();
    const symbol = screen.getByPlaceholderText('Symbol…') as HTMLInputElement;
    fireEvent.change(symbol, { target: { value: 'aapl ' } });
    expect(symbol.value).toBe('AAPL ');
    fireEvent.change(screen.getByPlaceholderText('Notes (optional)…'), { target: { value: '  wait for 180 ' } });
    fireEvent.click(screen.getByRole('button', { name: '+ Add' }));
    await act(async () => {});
    expect(fake.requests[0]!.url).toMatch(/\/watchlists\/10\/items$/);
    expect(fake.requests[0]!.body).toEqual({ symbol: 'AAPL', notes: 'wait for 180' });
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(symbol.value).toBe('');
  });

  it('a failed add leaves the fields as typed', async () => {
    renderList([], () => jsonResponse({ detail: 'boom' }, 500));
    fireEvent.change(screen.getByPlaceholderText('Symbol…'), { target: { value: 'KO' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Symbol…'), { key: 'Enter' });
    await act(async () => {});
    expect((screen.getByPlaceholderText('Symbol…') as HTMLInputElement).value).toBe('KO');
  });

  it('notes are saved as typed; a failed save marks the field; Remove asks first', async () => {
    let fail = false;
    const { fake, onRemove } = renderList([{ symbol: 'PLTR', notes: null, added_at: '2026-02-01 10:00:00' }], () => (fail ? jsonResponse({ detail: 'x' }, 500) : jsonResponse({ ok: true })));
    expect(screen.getByText('1 symbols')).toBeTruthy();
    fireEvent.click(screen.getByText('Add notes…'));
    const notes = screen.getByLabelText('Notes') as HTMLInputElement;
    fireEvent.change(notes, { target: { value: ' under 45 ' } });
    fail = true;
    fireEvent.keyDown(notes, { key: 'Enter' });
    await act(async () => {});
    expect(notes.style.border).toContain('var(--color-negative)');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Save notes' }));
    await act(async () => {});
    expect(fake.requests.at(-1)!.body).toEqual({ notes: ' under 45 ' });
    expect(fake.requests.at(-1)!.method).toBe('PATCH');
    expect(screen.queryByLabelText('Notes')).toBeNull();

    fireEvent.click(screen.getByTitle('Remove PLTR'));
    const confirm = screen.getByRole('dialog');
    expect(confirm.textContent).toContain('Remove PLTR?');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Remove' }));
    expect(onRemove).toHaveBeenCalledWith('PLTR');
  });

  it('a row opens into its put evaluations; the moneyness reads as a signed OTM figure', () => {
    renderList([{ symbol: 'PLTR' }, { symbol: 'KO' }]);
    fireEvent.click(row('PLTR'));
    const detail = row('PLTR').nextElementSibling as HTMLElement;
    expect(detail.textContent).toContain('PUT $52.00');
    expect(detail.textContent).toContain('-4.0% OTM');
    expect(JSON.parse(localStorage.getItem('watchlist-expanded-10')!)).toEqual(['PLTR']);
    fireEvent.click(row('KO'));
    expect((row('KO').nextElementSibling as HTMLElement).textContent).toBe('No evaluation on record for KO.');
    fireEvent.doubleClick(row('KO'));
    expect(localStorage.getItem('watchlist-expanded-10')).toBeNull();
  });
});
