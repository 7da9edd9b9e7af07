import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { AccountContext, type AccountContextValue } from '../../app/selections/AccountContext';
import { installFakeFetch, jsonResponse } from '../../test/fakeFetch';
import { LONG_CALL_DEFAULTS } from './runParams';
import { ccGroups, groupContracts, lcCriteriaLabels, lcGroups, sortLcGroups, sortLeapsCandidates, type ZiloRow } from './zilo';
import { CoveredCallTable, LongCallTable } from './ZiloTables';

const cc = (extra: ZiloRow): ZiloRow => ({ symbol: 'AAPL', account_number: '5WT001', rank: 1, score: 8, contracts_available: 1, ...extra });
const leaps = (rank: number, extra: ZiloRow = {}): ZiloRow =>
  cc({ symbol: 'SOFI', rank, position_type: 'long_call', leaps_strike: 8, leaps_expiration: '2027-01-15', contracts_available: 3, strike: 10 + rank, ...extra });

// Rendering whole tables in jsdom is slow on a loaded machine.
vi.setConfig({ testTimeout: 20000 });

describe('covered-call groups', () => {
  it('one symbol in two accounts makes two groups, each led by its lowest rank', () => {
    const groups = ccGroups([cc({ rank: 2, strike: 200 }), cc({ account_number: '9IRA01', strike: 195 }), cc({ rank: null, strike: 190 })]);
    expect(groups.map((g) => [g.key, g.first.strike])).toEqual([
      ['AAPL|5WT001', 190],
      ['AAPL|9IRA01', 195],
    ]);
  });

  it.each([
    ['three rows on one LEAPS count its contracts once', [leaps(1), leaps(2), leaps(3)], 3],
    ['a share row and a LEAPS row add up', [cc({ symbol: 'SOFI', position_type: 'equity', contracts_available: 2 }), leaps(2)], 5],
    ['two different LEAPS add up', [leaps(1), leaps(2, { leaps_strike: 9 })], 6],
    ['missing contracts count 0', [cc({ contracts_available: null })], 0],
  ])('%s', (_name, rows, contracts) => {
    expect(groupContracts(ccGroups(rows)[0]!)).toBe(contracts);
  });
});

describe('long-call groups', () => {
  const lc = (symbol: string, rank: number, score: number | null, extra: ZiloRow = {}): ZiloRow => ({ symbol, rank, score, ...extra });
  it('a symbol whose best-ranked row scores 7.9 is left out, whatever its other rows score', () => {
    const groups = lcGroups([lc('F', 1, 7.9), lc('F', 2, 8.6), lc('AMD', 2, 7), lc('AMD', 1, 8), lc('T', 1, null)]);
    expect(groups.map((g) => g.symbol)).toEqual(['AMD']);
  });

  it('sorts by difference with missing values equal to one another, texts by locale', () => {
    const groups = lcGroups([lc('B', 1, 9, { iv_rank: null }), lc('A', 1, 8.5, { iv_rank: 40 }), lc('C', 1, 8.2, { iv_rank: null })]);
    expect(sortLcGroups(groups, 'iv_rank', 'desc', {}).map((g) => g.symbol)).toEqual(['A', 'B', 'C']);
    expect(sortLcGroups(groups, 'iv_rank', 'asc', {}).map((g) => g.symbol)).toEqual(['B', 'C', 'A']);
    expect(sortLcGroups(groups, 'symbol', 'asc', {}).map((g) => g.symbol)).toEqual(['A', 'B', 'C']);
  });

  it('with the sort key "symbol" the LEAPS rows keep the rank order', () => {
    const rows = [lc('F', 1, 8, { strike: 10 }), lc('F', 2, 9, { strike: 8 }), lc('F', 3, 7, { strike: 12 })];
    expect(sortLeapsCandidates(rows, 'symbol', 'desc').map((r) => r.strike)).toEqual([10, 8, 12]);
    expect(sortLeapsCandidates(rows, 'strike', 'asc').map((r) => r.strike)).toEqual([8, 10, 12]);
  });

  it('the criteria labels follow the current parameters, defaults where one is missing', () => {
    expect(lcCriteriaLabels({ delta_min: 0.8, ratio_min: 0.9 }, LONG_CALL_DEFAULTS)).toEqual({
      delta: 'Delta range (≥0.80)',
      ratio: 'Intrinsic ratio (≥90%)',
      iv: 'IV (vol proxy ≥25%)',
      oi: 'Open interest (≥500)',
      spread: 'Bid-ask spread (≤10%)',
    });
  });
});

const accounts = (list: { account_number: string; label: string }[]) =>
  ({ accounts: list, current: null, setCurrent: () => {}, currentLabel: '', refreshAccounts: async () => {}, loadError: null, loaded: true }) as unknown as AccountContextValue;

describe('result tables', () => {
  it('covered calls: two accounts show their labels; the LEAPS group counts its contracts once; "1 contract available"', () => {
    installFakeFetch(() => jsonResponse({}));
    render(
      <AccountContext.Provider value={accounts([{ account_number: '5WT001', label: 'Individual' }, { account_number: '9IRA01', label: 'Roth' }])}>
        <CoveredCallTable rows={[cc({ score: 9 }), cc({ account_number: '9IRA01', score: 8.5 }), leaps(1, { score: 7 }), leaps(2), leaps(3)]} />
      </AccountContext.Provider>,
    );
    const groupRow = (key: string) => document.querySelector<HTMLElement>(`tr[data-group="${key}"]`)!;
    expect(groupRow('AAPL|5WT001').textContent).toContain('Individual');
    expect(groupRow('AAPL|9IRA01').textContent).toContain('Roth');
    fireEvent.click(groupRow('SOFI|5WT001'));
    expect(screen.getByText('Call Options to Write — 3 contracts available')).toBeTruthy();
    fireEvent.click(groupRow('AAPL|9IRA01'));
    expect(screen.getByText('Call Options to Write — 1 contract available')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('cc_radar_expanded')!)).toEqual(['SOFI|5WT001', 'AAPL|9IRA01']);
  });

  it('long calls: changing the parameters changes the printed thresholds at once', () => {
    installFakeFetch(() => jsonResponse({}));
    const rows = [{ symbol: 'F', rank: 1, score: 8.4, delta_ok: 1 }];
    const { rerender } = render(
      <MemoryRouter>
        <LongCallTable rows={rows} lists={[]} onCopy={async () => {}} params={{ ...LONG_CALL_DEFAULTS }} />
      </MemoryRouter>,
    );
    fireEvent.click(document.querySelector<HTMLElement>('tr[data-group="F"]')!);
    expect(screen.getByText('Delta range (≥0.82)')).toBeTruthy();
    rerender(
      <MemoryRouter>
        <LongCallTable rows={rows} lists={[]} onCopy={async () => {}} params={{ ...LONG_CALL_DEFAULTS, delta_min: 0.9 }} />
      </MemoryRouter>,
    );
    expect(screen.getByText('Delta range (≥0.90)')).toBeTruthy();
  });

  it('long calls: a single stored expanded value opens that symbol', () => {
    installFakeFetch(() => jsonResponse({}));
    localStorage.setItem('lc_expanded', '"F"');
    render(
      <MemoryRouter>
        <LongCallTable rows={[{ symbol: 'F', rank: 1, score: 8.4 }]} lists={[]} onCopy={async () => {}} params={{}} />
      </MemoryRouter>,
    );
    expect(screen.getByText('LEAPS Call Candidates')).toBeTruthy();
  });
});
