// One method per sidecar route the page uses. Paths are relative to the API base.
// Answers are typed by the caller (`api.positions<Position[]>()`) where the page knows them.

import { del, get, patchJson, post, postJson, putJson } from './client';
import { buildQuery, seg, stripQueryMark } from './query';

type Id = number | string;
type Opt<T> = T | null | undefined;

export interface Account {
  account_number: string;
  label: string;
  is_ira: number;
  is_lta: number;
  tracked: number;
  is_user_created: number;
  broker: string;
  trade_count: number;
}

export interface BriefThresholds {
  roll_dte?: number | null;
  put_close_target?: number | null;
  floor_breach_threshold?: number | null;
  tes_close_threshold?: number | null;
  cc_above_cb_close_target?: number | null;
  cc_below_cb_close_target?: number | null;
  roll_captured_ceiling?: number | null;
}

const acct = (account: Opt<string>) => ['account', account] as const;
const book = (bookId: Opt<Id>) => ['book_id', bookId] as const;
const from = (date: Opt<string>) => ['from_date', date] as const;
const to = (date: Opt<string>) => ['to_date', date] as const;
const und = (underlying: Opt<string>) => ['underlying', underlying] as const;

export const api = {
  // Accounts and imports
  accounts: () => get<Account[]>('/accounts'),
  setAccountLabel: <T = unknown>(accountNumber: string, label: string) =>
    patchJson<T>(`/accounts/${seg(accountNumber)}/label`, { label }),
  createAccount: <T = unknown>(body: unknown) => postJson<T>('/accounts', body),
  deleteAccount: <T = unknown>(accountNumber: string) => del<T>(`/accounts/${seg(accountNumber)}`),
  cascadePreview: <T = unknown>(accountNumber: string) => get<T>(`/accounts/${seg(accountNumber)}/cascade-preview`),
  allowSyncedImport: <T = unknown>() => get<T>('/dev/allow-synced-import'),
  importCsv: <T = unknown>(body: unknown) => postJson<T>('/csv-import', body),
  importRobinhood: <T = unknown>(body: unknown) => postJson<T>('/robinhood-import', body),

  // Analytics
  summary: <T = unknown>(account?: Opt<string>, bookId?: Opt<Id>, earningsDays?: Opt<number>) =>
    get<T>(`/summary${buildQuery(acct(account), book(bookId), ['earnings_days', earningsDays])}`),
  positions: <T = unknown>(account?: Opt<string>, status = 'open', bookId?: Opt<Id>) =>
    get<T>(`/positions${buildQuery(acct(account), ['status', status === 'open' ? null : status], book(bookId))}`),
  trades: <T = unknown>(account?: Opt<string>, queryText = '', bookId?: Opt<Id>) =>
    get<T>(`/trades${buildQuery(acct(account), stripQueryMark(queryText), book(bookId))}`),
  pnl: <T = unknown>(account?: Opt<string>, bookId?: Opt<Id>, fromDate?: Opt<string>, toDate?: Opt<string>) =>
    get<T>(`/pnl${buildQuery(acct(account), book(bookId), from(fromDate), to(toDate))}`),
  cycles: <T = unknown>(account?: Opt<string>) => get<T>(`/cycles${buildQuery(acct(account))}`),
  cycleTrades: <T = unknown>(cycleId: Id) => get<T>(`/cycles/${seg(cycleId)}/trades`),
  metrics: <T = unknown>(account?: Opt<string>, fromDate?: Opt<string>, toDate?: Opt<string>, bookId?: Opt<Id>) =>
    get<T>(`/metrics${buildQuery(acct(account), from(fromDate), to(toDate), book(bookId))}`),
  netProceeds: <T = unknown>(
    account?: Opt<string>,
    underlying?: Opt<string>,
    fromDate?: Opt<string>,
    toDate?: Opt<string>,
    bookId?: Opt<Id>,
  ) => get<T>(`/net-proceeds${buildQuery(acct(account), und(underlying), from(fromDate), to(toDate), book(bookId))}`),
  costBasis: <T = unknown>(account?: Opt<string>, underlying?: Opt<string>) =>
    get<T>(`/cost-basis${buildQuery(acct(account), und(underlying))}`),
  pnlHistory: <T = unknown>(account?: Opt<string>, bookId?: Opt<Id>, underlying?: Opt<string>) =>
    get<T>(`/pnl/history${buildQuery(acct(account), book(bookId), und(underlying))}`),
  underlyings: <T = unknown>(account?: Opt<string>) => get<T>(`/underlyings${buildQuery(acct(account))}`),
  earnings: <T = unknown>(all = false) => get<T>(`/earnings${all ? '?all=true' : ''}`),
  dividends: <T = unknown>(all = false) => get<T>(`/dividends${all ? '?all=true' : ''}`),
  cashFlowSummary: <T = unknown>(account?: Opt<string>, fromDate?: Opt<string>, toDate?: Opt<string>) =>
    get<T>(`/cash-flow/summary${buildQuery(acct(account), from(fromDate), to(toDate))}`),
  cashFlowMonthly: <T = unknown>(account?: Opt<string>, fromDate?: Opt<string>, toDate?: Opt<string>) =>
    get<T>(`/cash-flow/monthly${buildQuery(acct(account), from(fromDate), to(toDate))}`),
  cashFlowTransactions: <T = unknown>(
    account?: Opt<string>,
    fromDate?: Opt<string>,
    toDate?: Opt<string>,
    category?: Opt<string>,
    limit = 500,
    offset = 0,
  ) =>
    get<T>(
      `/cash-flow/transactions${buildQuery(
        acct(account),
        from(fromDate),
        to(toDate),
        ['category', category],
        `limit=${encodeURIComponent(limit)}`,
        `offset=${encodeURIComponent(offset)}`,
      )}`,
    ),
  calendar: <T = unknown>(account?: Opt<string>, underlying?: Opt<string>, bookId?: Opt<Id>) =>
    get<T>(`/calendar${buildQuery(acct(account), und(underlying), book(bookId))}`),

  // Books
  books: <T = unknown>(account?: Opt<string>) => get<T>(`/books${buildQuery(acct(account))}`),
  createBook: <T = unknown>(body: unknown) => postJson<T>('/books', body),
  renameBook: <T = unknown>(bookId: Id, name: string) => patchJson<T>(`/books/${seg(bookId)}`, { name }),
  recolorBook: <T = unknown>(bookId: Id, color: string) => patchJson<T>(`/books/${seg(bookId)}`, { color }),
  deleteBook: <T = unknown>(bookId: Id) => del<T>(`/books/${seg(bookId)}`),
  addTradesToBook: <T = unknown>(bookId: Id, tradeIds: Id[], options?: { primary?: boolean }) =>
    postJson<T>(`/books/${seg(bookId)}/trades`, { trade_ids: tradeIds, primary: options?.primary ?? false }),
  removeTradesFromBook: <T = unknown>(bookId: Id, tradeIds: Id[]) =>
    del<T>(`/books/${seg(bookId)}/trades`, { trade_ids: tradeIds }),
  setPositionStrategy: <T = unknown>(positionId: Id, strategyId: Opt<Id>) =>
    postJson<T>(`/positions/${seg(positionId)}/strategy`, { strategy_id: strategyId }),
  setPositionStrategyBySymbol: <T = unknown>(account: string, symbol: string, strategyId: Opt<Id>) =>
    postJson<T>('/positions/strategy/by-symbol', { account, symbol, strategy_id: strategyId }),
  bulkSetPositionStrategy: <T = unknown>(refs: unknown[], strategyId: Opt<Id>) =>
    postJson<T>('/positions/bulk-strategy', { refs, strategy_id: strategyId }),
  bulkRemovePositionsFromBook: <T = unknown>(refs: unknown[], bookId: Id) =>
    postJson<T>('/positions/bulk-remove-from-book', { refs, book_id: bookId }),
  addPositionToBook: <T = unknown>(positionId: Id, bookId: Id) =>
    postJson<T>(`/positions/${seg(positionId)}/add-to-book`, { book_id: bookId }),
  addPositionToBookBySymbol: <T = unknown>(account: string, symbol: string, bookId: Id) =>
    postJson<T>('/positions/add-to-book/by-symbol', { account, symbol, book_id: bookId }),
  removePositionFromBook: <T = unknown>(positionId: Id, bookId: Id) =>
    del<T>(`/positions/${seg(positionId)}/from-book/${seg(bookId)}`),
  removePositionFromBookBySymbol: <T = unknown>(account: string, symbol: string, bookId: Id) =>
    del<T>(`/positions/from-book/${seg(bookId)}/by-symbol`, { account, symbol }),
  setTradePrimaryBook: <T = unknown>(tradeId: Id, bookId: Id | null) =>
    postJson<T>(`/trades/${seg(tradeId)}/primary-book`, { book_id: bookId }),
  unassignTrade: <T = unknown>(tradeId: Id) => del<T>(`/trades/${seg(tradeId)}/books`),

  // Watch lists
  watchlists: <T = unknown>() => get<T>('/watchlists'),
  createWatchlist: <T = unknown>(body: unknown) => postJson<T>('/watchlists', body),
  updateWatchlist: <T = unknown>(listId: Id, body: unknown) => patchJson<T>(`/watchlists/${seg(listId)}`, body),
  reorderWatchlists: <T = unknown>(orderedIds: Id[]) => patchJson<T>('/watchlists/reorder', { order: orderedIds }),
  deleteWatchlist: <T = unknown>(listId: Id) => del<T>(`/watchlists/${seg(listId)}`),
  watchlistItems: <T = unknown>(listId: Id) => get<T>(`/watchlists/${seg(listId)}/items`),
  addWatchlistItem: <T = unknown>(listId: Id, body: unknown) => postJson<T>(`/watchlists/${seg(listId)}/items`, body),
  updateWatchlistItem: <T = unknown>(listId: Id, symbol: string, body: unknown) =>
    patchJson<T>(`/watchlists/${seg(listId)}/items/${seg(symbol)}`, body),
  removeWatchlistItem: <T = unknown>(listId: Id, symbol: string) =>
    del<T>(`/watchlists/${seg(listId)}/items/${seg(symbol)}`),

  credentialsStatus: <T = unknown>() => get<T>('/credentials/status'),

  // Screens, brief and runs
  braskRecommendations: <T = unknown>() => get<T>('/brask/recommendations'),
  dayChange: <T = unknown>(symbols: string[]) => get<T>(`/quotes/day-change?symbols=${encodeURIComponent(symbols.join(','))}`),
  braskRun: <T = unknown>(body?: unknown) => (body === undefined ? post<T>('/brask/run') : postJson<T>('/brask/run', body)),
  braskRunLog: <T = unknown>() => get<T>('/brask/run/log'),
  braskRunStop: <T = unknown>() => post<T>('/brask/run/stop'),
  briefRun: <T = unknown>(
    accounts?: Opt<string[]>,
    sections?: Opt<unknown>,
    rollDte?: Opt<number>,
    putCloseTarget?: Opt<number>,
    floorBreachThreshold?: Opt<number>,
    tesCloseThreshold?: Opt<number>,
    ccAboveCbCloseTarget?: Opt<number>,
    ccBelowCbCloseTarget?: Opt<number>,
    rollCapturedCeiling?: Opt<number>,
  ) =>
    postJson<T>('/brief/run', {
      accounts: accounts ?? null,
      sections: sections ?? null,
      roll_dte: rollDte ?? null,
      put_close_target: putCloseTarget ?? null,
      floor_breach_threshold: floorBreachThreshold ?? null,
      tes_close_threshold: tesCloseThreshold ?? null,
      cc_above_cb_close_target: ccAboveCbCloseTarget ?? null,
      cc_below_cb_close_target: ccBelowCbCloseTarget ?? null,
      roll_captured_ceiling: rollCapturedCeiling ?? null,
    }),
  briefRunLog: <T = unknown>() => get<T>('/brief/run/log'),
  ccRadar: <T = unknown>(mode = 'owned') => get<T>(`/zilo/radar?mode=${encodeURIComponent(mode)}`),
  lcRadar: <T = unknown>() => get<T>('/zilo/long-call'),
  lcRadarRun: <T = unknown>(overrides?: unknown) =>
    overrides === undefined || overrides === null
      ? post<T>('/zilo/long-call/run')
      : postJson<T>('/zilo/long-call/run', { overrides }),
  lcRadarRunStop: <T = unknown>() => post<T>('/zilo/long-call/run/stop'),
  lcRadarRunLog: <T = unknown>() => get<T>('/zilo/long-call/run/log'),
  ccRadarRun: <T = unknown>(mode = 'owned', overrides?: unknown) =>
    postJson<T>('/zilo/radar/run', { mode, overrides: overrides ?? null }),
  ccRadarRunLog: <T = unknown>() => get<T>('/zilo/radar/run/log'),

  // Reports
  reports: <T = unknown>() => get<T>('/reports'),
  reportContent: <T = unknown>(fileName: string) => get<T>(`/reports/${seg(fileName)}`),
  deleteReport: <T = unknown>(fileName: string) => del<T>(`/reports/${seg(fileName)}`),

  // Intel and assistant
  intel: <T = unknown>(symbol: string) => get<T>(`/intel/${seg(symbol)}`),
  intelChart: <T = unknown>(symbol: string, range: string) =>
    get<T>(`/intel/${seg(symbol)}/chart?range=${encodeURIComponent(range)}`),
  saveIntelReport: <T = unknown>(symbol: string, data: unknown, fundamentals?: Opt<string>) =>
    postJson<T>('/intel/save', fundamentals === undefined || fundamentals === null ? { symbol, data } : { symbol, data, fundamentals }),
  chatHistory: <T = unknown>(threadId = 'default') => get<T>(`/chat/history?thread_id=${encodeURIComponent(threadId)}`),
  clearChat: <T = unknown>(threadId = 'default') => del<T>(`/chat/history?thread_id=${encodeURIComponent(threadId)}`),
  tamselPrefs: <T = unknown>() => get<T>('/orvell/prefs'),
  setTamselPrefs: <T = unknown>(body: unknown) => putJson<T>('/orvell/prefs', body),
  sectorSummary: <T = unknown>(account?: Opt<string>) => get<T>(`/sector-summary${buildQuery(acct(account))}`),

  // Sync
  sync: <T = unknown>(body?: unknown) => postJson<T>('/sync', body ?? {}),
  syncStatus: <T = unknown>() => get<T>('/sync/status'),
  syncLog: <T = unknown>() => get<T>('/sync/log'),

  // Position suggestions
  getPositionRollSuggestions: <T = unknown>(positionId: Id) => get<T>(`/positions/${seg(positionId)}/roll-suggestions`),
  getPositionCloseSuggestion: <T = unknown>(positionId: Id) => get<T>(`/positions/${seg(positionId)}/close-suggestion`),
};

export type Api = typeof api;
