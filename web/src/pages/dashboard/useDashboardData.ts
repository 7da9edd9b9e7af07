// The Dashboard's seven sources, each polled at the user's refresh period: the shared ones under
// the cache keys other views use for the same answers, the rest private to the page.

import { useCallback } from 'react';
import { api } from '../../api/api';
import { usePolling, type PollingResult } from '../../api/polling';
import type { PositionRow } from '../../api/positionTypes';
import type { DateRange } from '../../app/selections/dateRange';
import type { CostBasisAnswer, HistoryPoint, NetProceedsAnswer, PnlAnswer, SectorEntry, SummaryAnswer } from './types';

export interface DashboardInputs {
  account: string | null;
  bookId: number | null;
  underlying: string | null;
  range: DateRange;
  earningsAlertDays: number;
}

export interface DashboardData {
  summary: PollingResult<SummaryAnswer>;
  positions: PollingResult<PositionRow[]>;
  history: PollingResult<HistoryPoint[]>;
  pnl: PollingResult<PnlAnswer>;
  netProceeds: PollingResult<NetProceedsAnswer>;
  costBasis: PollingResult<CostBasisAnswer>;
  sectors: PollingResult<SectorEntry[]>;
}

const part = (v: string | number | null) => (v === null ? '' : String(v));

export function useDashboardData({ account, bookId, underlying, range, earningsAlertDays }: DashboardInputs): DashboardData {
  const a = part(account);
  const b = part(bookId);
  const rangeEnd = range.to;

  const summary = usePolling(() => api.summary<SummaryAnswer>(account, bookId, earningsAlertDays), {
    cacheKey: `summary:${a}:${b}:${earningsAlertDays}`,
  });
  // The books version stays fixed here: the Dashboard does not file positions into books.
  const positions = usePolling(() => api.positions<PositionRow[]>(account, 'open', bookId), { cacheKey: `positions:${a}:open:${b}:v0` });
  const history = usePolling(() => api.pnlHistory<HistoryPoint[]>(account, bookId, underlying), {
    cacheKey: `pnlHistory:${a}:${b}:${part(underlying)}`,
  });
  const pnl = usePolling(() => api.pnl<PnlAnswer>(account, bookId, null, rangeEnd), { cacheKey: `pnl:${a}:${b}::${part(rangeEnd)}` });

  // The symbol narrows net proceeds only for "today"; a range uses the symbol's P&L row instead.
  const proceedsSymbol = range.preset === 'today' ? underlying : null;
  const netProceeds = usePolling(
    useCallback(
      () => api.netProceeds<NetProceedsAnswer>(account, proceedsSymbol, range.from, range.to, bookId),
      [account, proceedsSymbol, range.from, range.to, bookId],
    ),
  );
  const costBasis = usePolling(useCallback(() => api.costBasis<CostBasisAnswer>(account, underlying), [account, underlying]));
  const sectors = usePolling(useCallback(() => api.sectorSummary<SectorEntry[]>(account), [account]));

  return { summary, positions, history, pnl, netProceeds, costBasis, sectors };
}
