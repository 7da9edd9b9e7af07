// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { installFakeFetch } from '../test/fakeFetch';
import { api } from './api';
import { buildQuery } from './query';

type Case = [name: string, call: () => Promise<unknown>, method: string, path: string, body?: unknown];

const NINE_NULLS = {
  accounts: null,
  sections: null,
  roll_dte: null,
  put_close_target: null,
  floor_breach_threshold: null,
  tes_close_threshold: null,
  cc_above_cb_close_target: null,
  cc_below_cb_close_target: null,
  roll_captured_ceiling: null,
};

// Every method of `api`: the request it makes. Paths are relative to /api; no body: undefined.
const cases: Case[] = [
  ['accounts', () => api.accounts(), 'GET', '/accounts'],
  ['setAccountLabel', () => api.setAccountLabel('5WT 001', 'IRA'), 'PATCH', '/accounts/5WT%20001/label', { label: 'IRA' }],
  ['createAccount', () => api.createAccount({ name: 'Import' }), 'POST', '/accounts', { name: 'Import' }],
  ['deleteAccount', () => api.deleteAccount('USR-001'), 'DELETE', '/accounts/USR-001'],
  ['cascadePreview', () => api.cascadePreview('USR-001'), 'GET', '/accounts/USR-001/cascade-preview'],
  ['allowSyncedImport', () => api.allowSyncedImport(), 'GET', '/dev/allow-synced-import'],
  ['importCsv', () => api.importCsv({ path: '/t.csv', account_override: null }), 'POST', '/csv-import', { path: '/t.csv', account_override: null }],
  ['importRobinhood', () => api.importRobinhood({ path: '/r.csv', account_override: 'A' }), 'POST', '/robinhood-import', { path: '/r.csv', account_override: 'A' }],

  ['summary without arguments', () => api.summary(), 'GET', '/summary'],
  ['summary with all, earnings days 0', () => api.summary('A1', 3, 0), 'GET', '/summary?account=A1&book_id=3&earnings_days=0'],
  ['positions open sends no status', () => api.positions('A1'), 'GET', '/positions?account=A1'],
  ['positions closed', () => api.positions(undefined, 'closed', 2), 'GET', '/positions?status=closed&book_id=2'],
  ['trades with a query text', () => api.trades('A1', '?underlying=AAPL', 4), 'GET', '/trades?account=A1&underlying=AAPL&book_id=4'],
  ['trades without', () => api.trades(), 'GET', '/trades'],
  ['pnl', () => api.pnl('A1', 2, '2024-01-01', '2024-03-31'), 'GET', '/pnl?account=A1&book_id=2&from_date=2024-01-01&to_date=2024-03-31'],
  ['pnl to date only', () => api.pnl(null, null, null, '2024-03-31'), 'GET', '/pnl?to_date=2024-03-31'],
  ['cycles', () => api.cycles('A1'), 'GET', '/cycles?account=A1'],
  ['cycleTrades', () => api.cycleTrades(12), 'GET', '/cycles/12/trades'],
  ['metrics', () => api.metrics('A1', '2024-01-01', '2024-02-01', 9), 'GET', '/metrics?account=A1&from_date=2024-01-01&to_date=2024-02-01&book_id=9'],
  ['netProceeds', () => api.netProceeds('A1', 'SPY', null, '2024-02-01', 1), 'GET', '/net-proceeds?account=A1&underlying=SPY&to_date=2024-02-01&book_id=1'],
  ['costBasis', () => api.costBasis('A1', 'BRK/B'), 'GET', '/cost-basis?account=A1&underlying=BRK%2FB'],
  ['pnlHistory', () => api.pnlHistory('A1', 5, 'TSLA'), 'GET', '/pnl/history?account=A1&book_id=5&underlying=TSLA'],
  ['underlyings', () => api.underlyings(), 'GET', '/underlyings'],
  ['earnings', () => api.earnings(), 'GET', '/earnings'],
  ['earnings all', () => api.earnings(true), 'GET', '/earnings?all=true'],
  ['dividends all', () => api.dividends(true), 'GET', '/dividends?all=true'],
  ['cashFlowSummary', () => api.cashFlowSummary('A1', '2024-01-01'), 'GET', '/cash-flow/summary?account=A1&from_date=2024-01-01'],
  ['cashFlowMonthly', () => api.cashFlowMonthly(null, null, '2024-12-31'), 'GET', '/cash-flow/monthly?to_date=2024-12-31'],
  ['cashFlowTransactions defaults', () => api.cashFlowTransactions(), 'GET', '/cash-flow/transactions?limit=500&offset=0'],
  ['cashFlowTransactions all', () => api.cashFlowTransactions('A1', '2024-01-01', '2024-02-01', 'dividend', 50, 100), 'GET', '/cash-flow/transactions?account=A1&from_date=2024-01-01&to_date=2024-02-01&category=dividend&limit=50&offset=100'],
  ['calendar', () => api.calendar('A1', 'AAPL', 2), 'GET', '/calendar?account=A1&underlying=AAPL&book_id=2'],

  ['books', () => api.books('A1'), 'GET', '/books?account=A1'],
  ['createBook', () => api.createBook({ account: 'A1', name: 'Wheel', color: '#6366f1' }), 'POST', '/books', { account: 'A1', name: 'Wheel', color: '#6366f1' }],
  ['renameBook', () => api.renameBook(3, 'Income'), 'PATCH', '/books/3', { name: 'Income' }],
  ['recolorBook', () => api.recolorBook(3, '#22c55e'), 'PATCH', '/books/3', { color: '#22c55e' }],
  ['deleteBook', () => api.deleteBook(3), 'DELETE', '/books/3'],
  ['addTradesToBook default primary', () => api.addTradesToBook(3, [1, 2]), 'POST', '/books/3/trades', { trade_ids: [1, 2], primary: false }],
  ['addTradesToBook primary', () => api.addTradesToBook(3, [1], { primary: true }), 'POST', '/books/3/trades', { trade_ids: [1], primary: true }],
  ['removeTradesFromBook', () => api.removeTradesFromBook(3, [1]), 'DELETE', '/books/3/trades', { trade_ids: [1] }],
  ['setPositionStrategy', () => api.setPositionStrategy(40, 3), 'POST', '/positions/40/strategy', { strategy_id: 3 }],
  ['setPositionStrategyBySymbol', () => api.setPositionStrategyBySymbol('A1', 'AAPL', 3), 'POST', '/positions/strategy/by-symbol', { account: 'A1', symbol: 'AAPL', strategy_id: 3 }],
  ['bulkSetPositionStrategy', () => api.bulkSetPositionStrategy([{ id: 1 }], 3), 'POST', '/positions/bulk-strategy', { refs: [{ id: 1 }], strategy_id: 3 }],
  ['bulkRemovePositionsFromBook', () => api.bulkRemovePositionsFromBook([{ id: 1 }], 3), 'POST', '/positions/bulk-remove-from-book', { refs: [{ id: 1 }], book_id: 3 }],
  ['addPositionToBook', () => api.addPositionToBook(40, 3), 'POST', '/positions/40/add-to-book', { book_id: 3 }],
  ['addPositionToBookBySymbol', () => api.addPositionToBookBySymbol('A1', 'AAPL', 3), 'POST', '/positions/add-to-book/by-symbol', { account: 'A1', symbol: 'AAPL', book_id: 3 }],
  ['removePositionFromBook', () => api.removePositionFromBook(40, 3), 'DELETE', '/positions/40/from-book/3'],
  ['removePositionFromBookBySymbol', () => api.removePositionFromBookBySymbol('A1', 'AAPL', 3), 'DELETE', '/positions/from-book/3/by-symbol', { account: 'A1', symbol: 'AAPL' }],
  ['setTradePrimaryBook', () => api.setTradePrimaryBook(77, 3), 'POST', '/trades/77/primary-book', { book_id: 3 }],
  ['setTradePrimaryBook to none', () => api.setTradePrimaryBook(77, null), 'POST', '/trades/77/primary-book', { book_id: null }],
  ['unassignTrade', () => api.unassignTrade(77), 'DELETE', '/trades/77/books'],

  ['watchlists', () => api.watchlists(), 'GET', '/watchlists'],
  ['createWatchlist', () => api.createWatchlist({ name: 'Tech', color: '#06b6d4' }), 'POST', '/watchlists', { name: 'Tech', color: '#06b6d4' }],
  ['updateWatchlist', () => api.updateWatchlist(5, { name: 'Chips' }), 'PATCH', '/watchlists/5', { name: 'Chips' }],
  ['reorderWatchlists', () => api.reorderWatchlists([3, 1, 2]), 'PATCH', '/watchlists/reorder', { order: [3, 1, 2] }],
  ['deleteWatchlist', () => api.deleteWatchlist(5), 'DELETE', '/watchlists/5'],
  ['watchlistItems', () => api.watchlistItems(5), 'GET', '/watchlists/5/items'],
  ['addWatchlistItem', () => api.addWatchlistItem(5, { symbol: 'NVDA', notes: 'earnings' }), 'POST', '/watchlists/5/items', { symbol: 'NVDA', notes: 'earnings' }],
  ['updateWatchlistItem', () => api.updateWatchlistItem(5, 'BRK.B', { notes: 'x' }), 'PATCH', '/watchlists/5/items/BRK.B', { notes: 'x' }],
  ['removeWatchlistItem', () => api.removeWatchlistItem(5, 'A/B'), 'DELETE', '/watchlists/5/items/A%2FB'],
  ['credentialsStatus', () => api.credentialsStatus(), 'GET', '/credentials/status'],

  ['braskRecommendations', () => api.braskRecommendations(), 'GET', '/brask/recommendations'],
  ['dayChange', () => api.dayChange(['AAPL', 'MSFT']), 'GET', '/quotes/day-change?symbols=AAPL%2CMSFT'],
  ['braskRun without a body', () => api.braskRun(), 'POST', '/brask/run'],
  ['braskRun with a body', () => api.braskRun({ mode: 'Core' }), 'POST', '/brask/run', { mode: 'Core' }],
  ['braskRunLog', () => api.braskRunLog(), 'GET', '/brask/run/log'],
  ['braskRunStop', () => api.braskRunStop(), 'POST', '/brask/run/stop'],
  ['briefRun all absent', () => api.briefRun(), 'POST', '/brief/run', NINE_NULLS],
  [
    'briefRun in argument order',
    () => api.briefRun(['A1'], { allPositions: true }, 14, 70, 20, 1.2, 80, 60, 45),
    'POST',
    '/brief/run',
    {
      accounts: ['A1'],
      sections: { allPositions: true },
      roll_dte: 14,
      put_close_target: 70,
      floor_breach_threshold: 20,
      tes_close_threshold: 1.2,
      cc_above_cb_close_target: 80,
      cc_below_cb_close_target: 60,
      roll_captured_ceiling: 45,
    },
  ],
  ['briefRunLog', () => api.briefRunLog(), 'GET', '/brief/run/log'],
  ['ccRadar default mode', () => api.ccRadar(), 'GET', '/zilo/radar?mode=owned'],
  ['ccRadar buy_write', () => api.ccRadar('buy_write'), 'GET', '/zilo/radar?mode=buy_write'],
  ['lcRadar', () => api.lcRadar(), 'GET', '/zilo/long-call'],
  ['lcRadarRun without overrides', () => api.lcRadarRun(), 'POST', '/zilo/long-call/run'],
  ['lcRadarRun with overrides', () => api.lcRadarRun({ delta_min: 0.6 }), 'POST', '/zilo/long-call/run', { overrides: { delta_min: 0.6 } }],
  ['lcRadarRunStop', () => api.lcRadarRunStop(), 'POST', '/zilo/long-call/run/stop'],
  ['lcRadarRunLog', () => api.lcRadarRunLog(), 'GET', '/zilo/long-call/run/log'],
  ['ccRadarRun defaults', () => api.ccRadarRun(), 'POST', '/zilo/radar/run', { mode: 'owned', overrides: null }],
  ['ccRadarRun with overrides', () => api.ccRadarRun('buy_write', { dte_max: 30 }), 'POST', '/zilo/radar/run', { mode: 'buy_write', overrides: { dte_max: 30 } }],
  ['ccRadarRunLog', () => api.ccRadarRunLog(), 'GET', '/zilo/radar/run/log'],

  ['reports', () => api.reports(), 'GET', '/reports'],
  ['reportContent', () => api.reportContent('brief 2024-01-05.md'), 'GET', '/reports/brief%202024-01-05.md'],
  ['deleteReport cannot leave its segment', () => api.deleteReport('../desk.db'), 'DELETE', '/reports/..%2Fdesk.db'],
  ['intel', () => api.intel('AAPL'), 'GET', '/intel/AAPL'],
  ['intelChart', () => api.intelChart('AAPL', '1y'), 'GET', '/intel/AAPL/chart?range=1y'],
  ['saveIntelReport without fundamentals', () => api.saveIntelReport('AAPL', { a: 1 }), 'POST', '/intel/save', { symbol: 'AAPL', data: { a: 1 } }],
  ['saveIntelReport with fundamentals', () => api.saveIntelReport('AAPL', { a: 1 }, '# Brief'), 'POST', '/intel/save', { symbol: 'AAPL', data: { a: 1 }, fundamentals: '# Brief' }],
  ['chatHistory default thread', () => api.chatHistory(), 'GET', '/chat/history?thread_id=default'],
  ['chatHistory named thread', () => api.chatHistory('intel:AAPL'), 'GET', '/chat/history?thread_id=intel%3AAAPL'],
  ['clearChat', () => api.clearChat(), 'DELETE', '/chat/history?thread_id=default'],
  ['tamselPrefs', () => api.tamselPrefs(), 'GET', '/orvell/prefs'],
  [
    'setTamselPrefs',
    () => api.setTamselPrefs({ preset: 'analyst', assistant_name: 'Orvell', about_user: '', response_style: 'brief' }),
    'PUT',
    '/orvell/prefs',
    { preset: 'analyst', assistant_name: 'Orvell', about_user: '', response_style: 'brief' },
  ],
  ['sectorSummary', () => api.sectorSummary('A1'), 'GET', '/sector-summary?account=A1'],

  ['sync of all accounts', () => api.sync(), 'POST', '/sync', {}],
  ['sync of one', () => api.sync({ account: 'A1' }), 'POST', '/sync', { account: 'A1' }],
  ['syncStatus', () => api.syncStatus(), 'GET', '/sync/status'],
  ['syncLog', () => api.syncLog(), 'GET', '/sync/log'],
  ['getPositionRollSuggestions', () => api.getPositionRollSuggestions(40), 'GET', '/positions/40/roll-suggestions'],
  ['getPositionCloseSuggestion', () => api.getPositionCloseSuggestion(40), 'GET', '/positions/40/close-suggestion'],
];

describe('api', () => {
  it.each(cases)('%s', async (_name, call, method, path, body) => {
    const { requests } = installFakeFetch();
    await call();
    expect(requests).toHaveLength(1);
    const req = requests[0];
    expect(req?.method).toBe(method);
    expect(req?.url).toBe(`/api${path}`);
    expect(req?.body).toEqual(body);
    expect(req?.headers['content-type']).toBe(body === undefined ? undefined : 'application/json');
  });

  it('has a case for every method', () => {
    const covered = new Set(cases.map(([name]) => name.split(' ')[0]));
    expect(Object.keys(api).filter((m) => !covered.has(m))).toEqual([]);
  });

  it('is the same object through the lazily loaded module', async () => {
    const lazy = await import('./lazyApi');
    expect(lazy.api).toBe(api);
  });
});

describe('buildQuery', () => {
  it.each([
    { name: 'nothing given', parts: [['account', null], ['book_id', undefined], ['x', '']] as const, query: '' },
    { name: '0 and false count as given', parts: [['earnings_days', 0], ['all', false]] as const, query: '?earnings_days=0&all=false' },
    { name: 'an ampersand cannot add a parameter', parts: [['account', 'A&book_id=1']] as const, query: '?account=A%26book_id%3D1' },
  ])('$name', ({ parts, query }) => {
    expect(buildQuery(...parts)).toBe(query);
  });

  it('keeps the order of named parts and text pieces', () => {
    expect(buildQuery(['account', 'A'], 'underlying=X&from_date=2024-01-01', '', ['book_id', 2])).toBe(
      '?account=A&underlying=X&from_date=2024-01-01&book_id=2',
    );
  });
});
