import { useState } from 'react';
import { INVESTING_QUOTES } from '../../lib/investingQuotes';

/** One of the investing quotes, picked when the page opens. */
export function RandomQuote() {
  const [quote] = useState(() => INVESTING_QUOTES[Math.floor(Math.random() * INVESTING_QUOTES.length)]);
  if (!quote) return null;
  return (
    <figure data-testid="random-quote" style={{ margin: 0, maxWidth: 460, textAlign: 'center' }}>
      <div aria-hidden="true" style={{ fontSize: 34, lineHeight: 1, color: 'var(--accent)', opacity: 0.6 }}>
        ❝
      </div>
      <blockquote style={{ margin: '10px 0 8px', fontStyle: 'italic', fontSize: 15, lineHeight: 1.55, color: 'var(--text-body)' }}>{quote.text}</blockquote>
      <figcaption style={{ fontSize: 12, color: 'var(--text-dim)' }}>— {quote.author}</figcaption>
    </figure>
  );
}
