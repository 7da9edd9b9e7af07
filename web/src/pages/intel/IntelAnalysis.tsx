import { useSettings } from '../../app/settings/SettingsContext';
import { CostBasisCard } from './CostBasisCard';
import { DeskIntelCard } from './DeskIntelCard';
import { EarningsCard } from './EarningsCard';
import { FundamentalsCard } from './FundamentalsCard';
import { hasFinancials, list, noDeskData, sectorOf, showsTechnicals } from './intelRules';
import { KeyMetricsCard } from './KeyMetricsCard';
import { PositionsCard } from './PositionsCard';
import { TechnicalsCard } from './TechnicalsCard';
import type { ChartPrefs } from './useChartPrefs';
import type { ChartSeries, IntelResult } from './types';

export interface IntelAnalysisProps {
  symbol: string;
  result: IntelResult;
  hasAnthropic: boolean;
  chartData: ChartSeries;
  chartLoading: boolean;
  prefs: ChartPrefs;
}

/** The cards of the analysis column, each under its condition. */
export function IntelAnalysis({ symbol, result, hasAnthropic, chartData, chartLoading, prefs }: IntelAnalysisProps) {
  const { settings } = useSettings();
  const positions = list(result.positions);
  const cycles = list(result.wheel_cycles);
  const calls = list(result.zilo_radar);
  const surprises = list(result.earnings_surprises);
  const price = result.technicals?.current_price;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14, minWidth: 0 }}>
      {showsTechnicals(result) && result.technicals && (
        <TechnicalsCard technicals={result.technicals} ivRank={result.brask?.iv_rank} data={chartData} loading={chartLoading} prefs={prefs} />
      )}
      {hasFinancials(result.financials) && result.financials && <KeyMetricsCard f={result.financials} sector={sectorOf(result)} />}
      <FundamentalsCard symbol={symbol} hasAnthropic={hasAnthropic} />
      {positions.length > 0 && <PositionsCard positions={positions} />}
      {cycles.length > 0 && (
        <CostBasisCard cycles={cycles} method={settings.costBasisMethod} proceeds={list(result.realized_pnl_by_account)} total={result.realized_pnl} />
      )}
      {(result.brask || calls.length > 0) && <DeskIntelCard brask={result.brask} puts={list(result.brask_puts)} calls={calls} price={price} />}
      {(result.earnings || surprises.length > 0) && <EarningsCard earnings={result.earnings} surprises={surprises} />}
      {noDeskData(result) && (
        <div style={{ padding: '14px 0', textAlign: 'center', fontSize: 12, color: 'var(--text-muted)' }}>No open positions or desk data found for {symbol}.</div>
      )}
    </div>
  );
}
