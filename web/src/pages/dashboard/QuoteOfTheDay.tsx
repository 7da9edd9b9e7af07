import { INVESTING_QUOTES } from '../../lib/investingQuotes';
import { quoteIndex } from './chartRules';

const BARS = [14, 22, 10, 28, 18, 24, 12];
const PULSING = new Set([1, 3, 4, 6]);

/** A quiet placeholder for a desk without accounts: a small bar icon over the quote of the day. */
export function QuoteOfTheDay({ now = new Date() }: { now?: Date }) {
  const quote = INVESTING_QUOTES[quoteIndex(now, INVESTING_QUOTES.length)];
  if (!quote) return null;
  return (
    <figure data-testid="quote-of-the-day" style={{ margin: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 10, minHeight: 140, padding: '8px 24px', textAlign: 'center' }}>
      <div aria-hidden="true" style={{ display: 'flex', alignItems: 'flex-end', gap: 3, height: 28, opacity: 0.45 }}>
        {BARS.map((h, i) => (
          <span
            key={i}
            style={{
              width: 4,
              height: h,
              borderRadius: 1,
              background: i % 2 === 0 ? 'var(--color-positive)' : 'var(--color-negative)',
              animation: PULSING.has(i) ? `pulse ${1.6 + i * 0.2}s ease-in-out infinite` : undefined,
            }}
          />
        ))}
      </div>
      <blockquote style={{ margin: 0, maxWidth: 560, fontSize: 13, fontStyle: 'italic', lineHeight: 1.5, color: 'var(--text-body)' }}>“{quote.text}”</blockquote>
      <figcaption style={{ fontSize: 11, color: 'var(--text-muted)' }}>— {quote.author}</figcaption>
    </figure>
  );
}
