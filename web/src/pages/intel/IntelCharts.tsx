import { anyDrawable, CHART_RANGES, drawable, type ChartName } from './chartRules';
import { ColumnsMenu } from '../../widgets/table/ColumnsMenu';
import { MacdChart } from './MacdChart';
import { PriceChart } from './PriceChart';
import { RsiChart } from './RsiChart';
import { caption } from './styles';
import type { ChartPrefs } from './useChartPrefs';
import type { ChartSeries } from './types';

export interface IntelChartsProps {
  data: ChartSeries;
  loading: boolean;
  prefs: ChartPrefs;
}

const CHART_CHOICES: ReadonlyArray<{ key: ChartName; label: string }> = [
  { key: 'price', label: 'Price' },
  { key: 'rsi', label: 'RSI (14)' },
  { key: 'macd', label: 'MACD (12, 26, 9)' },
];

function ChartTitle({ text }: { text: string }) {
  return <div style={{ ...caption, marginTop: 10, marginBottom: 2, textTransform: 'uppercase' }}>{text}</div>;
}

/** The range buttons, the chart menu and the price, RSI and MACD charts of the chosen range. */
export function IntelCharts({ data, loading, prefs }: IntelChartsProps) {
  const { range, hidden } = prefs;
  const shows = (name: 'price' | 'rsi' | 'macd', series: readonly unknown[]) => !hidden.includes(name) && drawable(series);
  return (
    <div data-intel-charts="" style={{ marginTop: 14 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 4, flexWrap: 'wrap' }}>
        {CHART_RANGES.map((r) => (
          <button
            key={r}
            type="button"
            aria-pressed={r === range}
            onClick={() => prefs.setRange(r)}
            style={{
              fontSize: 11,
              fontWeight: 600,
              padding: '3px 9px',
              borderRadius: 5,
              cursor: 'pointer',
              border: `1px solid ${r === range ? 'var(--accent)' : 'var(--border-muted)'}`,
              background: r === range ? 'var(--accent-bg)' : 'transparent',
              color: r === range ? 'var(--accent-lit)' : 'var(--text-muted)',
            }}
          >
            {r}
          </button>
        ))}
        {loading && <span style={{ fontSize: 11, color: 'var(--text-dim)', marginLeft: 6 }}>Loading…</span>}
        <div style={{ marginLeft: 'auto' }}>
          <ColumnsMenu
            buttonLabel="Customize"
            caption="CHARTS"
            columns={CHART_CHOICES}
            hidden={new Set(hidden)}
            onToggle={(key) => prefs.toggleHidden(key as ChartName)}
          />
        </div>
      </div>
      {!anyDrawable(data) && !loading && (
        <div style={{ padding: '18px 0', textAlign: 'center', fontSize: 12, color: 'var(--text-dim)' }}>No data available for {range}</div>
      )}
      {shows('price', data.price_series) && (
        <>
          <ChartTitle text="Price" />
          <PriceChart data={data.price_series} />
        </>
      )}
      {shows('rsi', data.rsi_series) && (
        <>
          <ChartTitle text="RSI (14)" />
          <RsiChart data={data.rsi_series} />
        </>
      )}
      {shows('macd', data.macd_series) && (
        <>
          <ChartTitle text="MACD (12, 26, 9)" />
          <MacdChart
            data={data.macd_series}
            height={prefs.macdHeight}
            onResize={prefs.setMacdHeight}
            onResizeEnd={prefs.storeMacdHeight}
            onReset={prefs.resetMacdHeight}
          />
        </>
      )}
    </div>
  );
}
