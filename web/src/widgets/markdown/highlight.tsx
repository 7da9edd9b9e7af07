import type { ReactNode } from 'react';

/** The mark of a found search text: bold orange, no background. */
export const HIGHLIGHT_STYLE = { background: 'transparent', color: '#f97316', fontWeight: 700 } as const;

export interface TextPart {
  text: string;
  hit: boolean;
}

/** A pattern that finds `query` literally, whatever its case; null for a blank query. */
export function literalPattern(query: string | null | undefined): RegExp | null {
  const q = (query ?? '').trim();
  if (q === '') return null;
  // Regular-expression characters in a search text are plain characters.
  return new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
}

/** `text` cut into the runs that match the trimmed `query` (case-insensitive, literal) and the rest. */
export function highlightParts(text: string, query: string | null | undefined): TextPart[] {
  const pattern = literalPattern(query);
  if (!pattern || text === '') return [{ text, hit: false }];
  const parts: TextPart[] = [];
  let last = 0;
  for (const m of text.matchAll(pattern)) {
    const at = m.index;
    if (at > last) parts.push({ text: text.slice(last, at), hit: false });
    parts.push({ text: m[0], hit: true });
    last = at + m[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), hit: false });
  return parts;
}

/** `text` with every occurrence of the search text marked. */
export function Highlight({ text, query }: { text: string; query?: string | null }): ReactNode {
  const parts = highlightParts(text, query);
  if (parts.length === 1 && !parts[0]!.hit) return text;
  return parts.map((p, i) =>
    p.hit ? (
      <mark key={i} style={HIGHLIGHT_STYLE}>
        {p.text}
      </mark>
    ) : (
      p.text
    ),
  );
}
