// Query and path building for the `api` methods.

export type QueryValue = string | number | boolean | null | undefined;

/** A named part, or a piece of query text that the caller has already built. */
export type QueryPart = readonly [string, QueryValue] | string;

/** A value counts as given unless it is null, undefined or empty text (0 and false count). */
export function isGiven(value: QueryValue): value is string | number | boolean {
  return value !== null && value !== undefined && value !== '';
}

/**
 * Builds "?a=1&b=2" from the parts in order, leaving out those not given; "" when none is.
 * Every value is URI-component encoded: for dates, ids and fixed words this changes
 * nothing, and no outside text can add a parameter of its own.
 */
export function buildQuery(...parts: QueryPart[]): string {
  const pieces: string[] = [];
  for (const part of parts) {
    if (typeof part === 'string') {
      if (part !== '') pieces.push(part);
    } else {
      const [key, value] = part;
      if (isGiven(value)) pieces.push(`${key}=${encodeURIComponent(String(value))}`);
    }
  }
  return pieces.length ? `?${pieces.join('&')}` : '';
}

/** The caller's own query text without a leading "?". */
export function stripQueryMark(text: string | null | undefined): string {
  if (!text) return '';
  return text.startsWith('?') ? text.slice(1) : text;
}

/** One path segment, encoded so that a symbol or file name cannot leave its segment. */
export function seg(value: string | number): string {
  return encodeURIComponent(String(value));
}
