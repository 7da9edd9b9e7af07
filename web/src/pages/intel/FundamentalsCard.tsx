import { useFundamentals } from '../../app/selections/FundamentalsContext';
import { MarkdownView } from '../../widgets/markdown/MarkdownView';
import { IntelCard } from './IntelCard';
import { SettingsLink } from './SettingsLink';
import { button, muted } from './styles';

export interface FundamentalsCardProps {
  symbol: string;
  hasAnthropic: boolean;
}

/** The AI fundamentals brief of the analysed symbol, streamed into the window's brief. */
export function FundamentalsCard({ symbol, hasAnthropic }: FundamentalsCardProps) {
  const brief = useFundamentals();
  const own = brief.symbol === symbol;
  const text = own ? brief.text : '';
  const loading = own && brief.loading;
  const error = own ? brief.error : null;
  return (
    <IntelCard title="Fundamentals" badge="AI Synthesis">
      {error && <div style={{ fontSize: 12, color: 'var(--color-negative-soft)', marginBottom: 8 }}>{error}</div>}
      {text !== '' ? (
        <>
          <div data-fundamentals-brief="">
            <MarkdownView content={text} />
          </div>
          {!loading && (
            <button type="button" style={{ ...button, marginTop: 10 }} onClick={() => brief.run(symbol)}>
              ↻ Regenerate
            </button>
          )}
        </>
      ) : loading ? (
        <div style={{ ...muted, fontStyle: 'italic' }}>Tamsel is researching {symbol}…</div>
      ) : error ? (
        // A failed brief can be asked again without analysing anew.
        <button type="button" style={button} onClick={() => brief.run(symbol)}>
          ↻ Regenerate
        </button>
      ) : (
        <div>
          <div style={muted}>AI-synthesized overview of business, growth, profitability, catalysts, and options context.</div>
          {!hasAnthropic && (
            <div style={{ ...muted, marginTop: 6 }}>
              Connect your Anthropic API key in <SettingsLink label="Settings → Anthropic" /> to access this feature.
            </div>
          )}
          <button
            type="button"
            disabled={!hasAnthropic}
            style={{ ...button, marginTop: 10, opacity: hasAnthropic ? 1 : 0.5, cursor: hasAnthropic ? 'pointer' : 'default' }}
            onClick={() => brief.run(symbol)}
          >
            Generate
          </button>
        </div>
      )}
    </IntelCard>
  );
}
