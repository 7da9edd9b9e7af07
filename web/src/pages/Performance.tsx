// How the option trading went: metric cards, the best and worst cycles, charts, monthly
// realized P&L, a table by underlying, the completed wheel cycles and the account's cash flow.
// Follows the sidebar's account, book, underlying and date range; most lists set the underlying.

import { useCallback, useMemo, useState } from 'react';
import { api } from '../api/api';
import { usePolling } from '../api/polling';
import { useLast } from '../api/useLast';
import { useAssistantStatus } from '../app/assistant/AssistantStatusContext';
import { OPEN_CHAT_EVENT } from '../app/chat/ChatWidget';
import { useAccounts } from '../app/selections/AccountContext';
import { useBook } from '../app/selections/BookContext';
import { useDateRange } from '../app/selections/DateRangeContext';
import { useUnderlying } from '../app/selections/UnderlyingContext';
import {
  annualRateMap,
  cycleStreaks,
  effectiveMetrics,
  filterUnderlyingRows,
  monthlyRealized,
  profitFactor,
  sortUnderlyingRows,
  type MetricsAnswer,
  type PnlHistoryPoint,
  type UnderlyingFilter,
  type UnderlyingPnl,
} from '../lib/performance';
import {
  loadHiddenSections,
  loadMetricCardLayout,
  METRIC_CARDS,
  PERFORMANCE_SECTIONS,
  storeHiddenSections,
  storeMetricCardLayout,
  toggled,
  type MetricCardKey,
  type SectionKey,
} from '../lib/performanceLayout';
import { performanceReviewPrompt } from '../lib/performanceReview';
import type { CyclesAnswer } from '../lib/wheelCycles';
import { useColumns } from '../widgets/columns/useColumns';
import { PageHeader } from '../widgets/PageHeader';
import { FirstLoad } from '../widgets/table/FirstLoad';
import { NoBrokerNotice } from '../widgets/table/NoBrokerNotice';
import { toolbarButtonStyle } from '../widgets/table/toolbar';
import { useTooltip } from '../widgets/Tooltip';
import { CashFlowSection } from './performance/CashFlowSection';
import { ChartsSection } from './performance/ChartsSection';
import { CustomizeMenu } from '../widgets/table/CustomizeMenu';
import { MetricsSection } from './performance/MetricsSection';
import { MonthlySection } from './performance/MonthlySection';
import { StripsSection } from './performance/StripsSection';
import { UNDERLYING_COLUMNS } from './performance/underlyingColumns';
import { UnderlyingSection } from './performance/UnderlyingSection';
import { useCycleTrades } from './performance/useCycleTrades';
import { WheelCyclesTable } from './performance/WheelCyclesTable';
import { WheelDiagram } from './performance/WheelDiagram';

interface PnlAnswer {
  by_underlying?: UnderlyingPnl[];
}

function AskTamselButton({ disabled, review }: { disabled: boolean; review: () => string }) {
  const tip = useTooltip('Open Tamsel with performance context pre-loaded');
  return (
    <button
      type="button"
      {...tip}
      disabled={disabled}
      onClick={() => window.dispatchEvent(new CustomEvent(OPEN_CHAT_EVENT, { detail: { message: review() } }))}
      style={{
        ...toolbarButtonStyle,
        borderColor: 'color-mix(in srgb, var(--accent) 55%, transparent)',
        color: 'var(--accent-lit)',
        opacity: disabled ? 0.5 : 1,
        cursor: disabled ? 'default' : 'pointer',
      }}
    >
      ◈ Ask Tamsel
    </button>
  );
}

export default function Performance() {
  const { current: account, accounts, loaded: accountsLoaded } = useAccounts();
  const { bookId } = useBook();
  const { underlying, setUnderlying } = useUnderlying();
  const { range } = useDateRange();
  const { hasTamsel } = useAssistantStatus();
  const ranged = range.preset !== 'today';
  const rangeLabel = ranged ? range.label : null;

  const metrics = usePolling(
    useCallback(() => api.metrics<MetricsAnswer>(account, range.from, range.to, bookId), [account, range.from, range.to, bookId]),
  );
  const pnl = usePolling(() => api.pnl<PnlAnswer>(account, bookId), { cacheKey: `pnl:${account ?? ''}:${bookId ?? ''}::` });
  const history = usePolling(() => api.pnlHistory<PnlHistoryPoint[]>(account, bookId), { cacheKey: `pnlHistory:${account ?? ''}:${bookId ?? ''}:` });
  const cycles = usePolling(useCallback(() => api.cycles<CyclesAnswer>(account), [account]));
  const cycleTrades = useCycleTrades();

  const [hiddenSections, setHiddenSections] = useState(() => loadHiddenSections());
  const [cardLayout, setCardLayout] = useState(() => loadMetricCardLayout());
  const [filter, setFilter] = useState<UnderlyingFilter>('all');
  const underlyingCols = useColumns(UNDERLYING_COLUMNS, 'journal-underlying');

  const toggleUnderlying = useCallback((symbol: string) => setUnderlying((u) => (u === symbol ? null : symbol)), [setUnderlying]);
  const toggleSection = (key: string) => {
    const next = toggled(hiddenSections, key);
    storeHiddenSections(next);
    setHiddenSections(next);
  };
  const updateCards = (next: typeof cardLayout) => {
    storeMetricCardLayout(next);
    setCardLayout(next);
  };
  const reorderCards = useCallback((update: (keys: string[]) => string[]) => {
    setCardLayout((l) => {
      const next = { ...l, order: update(l.order) };
      storeMetricCardLayout(next);
      return next;
    });
  }, []);

  const answer = useLast(metrics.data);
  const effective = useMemo(() => (answer ? effectiveMetrics(answer, underlying) : null), [answer, underlying]);
  const effectiveCycles = effective?.cycle_returns ?? [];
  const rates = useMemo(() => annualRateMap(effectiveCycles), [effectiveCycles]);
  const byUnderlying = Array.isArray(pnl.data?.by_underlying) ? pnl.data.by_underlying : [];
  const sortColumn = underlyingCols.visibleCols.find((c) => c.key === underlyingCols.sortKey) ? underlyingCols.sortKey : null;
  const tableRows = sortUnderlyingRows(filterUnderlyingRows(byUnderlying, underlying, filter), sortColumn, underlyingCols.sortDir, rates);
  const months = monthlyRealized(Array.isArray(history.data) ? history.data : [], range.from, range.to);
  const cyclesAnswer = useLast(cycles.data);
  const completed = Array.isArray(cyclesAnswer?.completed) ? cyclesAnswer.completed : [];

  const review = () => performanceReviewPrompt({ metrics: effective, rangeLabel, underlying, tableRows });
  const noAccounts = accountsLoaded && accounts.length === 0;

  const sub = answer
    ? `${answer.total_cycles} positions · ${answer.win_rate.toFixed(0)}% win rate${ranged ? ` · ${range.label}` : ''}`
    : 'Loading...';

  const section = (key: SectionKey) => {
    if (!effective) return null;
    switch (key) {
      case 'metrics': {
        const cards = cardLayout.order.filter((k): k is MetricCardKey => !cardLayout.hidden.has(k));
        const input = { metrics: effective, streaks: cycleStreaks(effectiveCycles), profit: profitFactor(effectiveCycles), underlyingSet: underlying !== null };
        return <MetricsSection cards={cards} input={input} onReorder={reorderCards} />;
      }
      case 'strips':
        return effectiveCycles.length > 0 ? <StripsSection cycles={effectiveCycles} underlying={underlying} onToggleUnderlying={toggleUnderlying} /> : null;
      case 'charts':
        return (
          <ChartsSection
            wins={effective.wins}
            losses={effective.losses}
            hasCycles={effectiveCycles.length > 0}
            byUnderlying={byUnderlying}
            underlying={underlying}
            onToggleUnderlying={toggleUnderlying}
          />
        );
      case 'monthly':
        return months.length > 0 ? <MonthlySection months={months} rangeLabel={rangeLabel} /> : null;
      case 'table':
        return byUnderlying.length > 0 ? (
          <UnderlyingSection cols={underlyingCols} rows={tableRows} filter={filter} onFilter={setFilter} rates={rates} onToggleUnderlying={toggleUnderlying} />
        ) : null;
      case 'cycles':
        return (
          <WheelCyclesTable
            completed={completed}
            underlying={underlying}
            onToggleUnderlying={toggleUnderlying}
            trades={cycleTrades.entries}
            loadTrades={cycleTrades.load}
          />
        );
      case 'cash':
        return <CashFlowSection account={account} from={range.from} to={range.to} rangeLabel={rangeLabel} />;
    }
  };

  return (
    <div style={{ minHeight: '100%' }}>
      <PageHeader
        title="Performance"
        sub={sub}
        right={
          <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
            {hasTamsel && <AskTamselButton disabled={!answer} review={review} />}
            <CustomizeMenu
              sideBySide
              groups={[
                { title: 'SECTIONS', items: PERFORMANCE_SECTIONS, hidden: hiddenSections, onToggle: toggleSection },
                {
                  title: 'METRIC CARDS',
                  items: METRIC_CARDS,
                  hidden: cardLayout.hidden,
                  onToggle: (key) => updateCards({ ...cardLayout, hidden: toggled(cardLayout.hidden, key) }),
                },
                { title: 'TABLE COLUMNS', items: underlyingCols.allCols, hidden: underlyingCols.hidden, onToggle: underlyingCols.toggleCol },
              ]}
            />
          </div>
        }
      />
      {noAccounts ? (
        <>
          <NoBrokerNotice
            before="Connect your broker in "
            after=" to unlock performance metrics — win rate, premium capture, P&L by underlying, and strategy analytics."
          />
          <WheelDiagram />
        </>
      ) : (
        <FirstLoad loaded={answer !== null} error={metrics.error} onRetry={() => void metrics.refresh()}>
          {() => (
            // The bottom padding lets the last section scroll clear of the floating chat launcher.
            <div style={{ padding: '18px 24px 88px', display: 'flex', flexDirection: 'column', gap: 14 }}>
              {PERFORMANCE_SECTIONS.filter((s) => !hiddenSections.has(s.key)).map((s) => {
                const content = section(s.key);
                return content ? (
                  // Without a box of its own: a section that draws nothing leaves no gap.
                  <div key={s.key} data-section={s.key} style={{ display: 'contents' }}>
                    {content}
                  </div>
                ) : null;
              })}
              {answer && answer.total_cycles === 0 && <div style={{ fontSize: 12, color: 'var(--text-dim)' }}>No completed cycles yet.</div>}
            </div>
          )}
        </FirstLoad>
      )}
    </div>
  );
}
