// Theme colours read at the moment of use, so a theme or colour change shows at the next render.

/** The trimmed value of a custom property of the root element; "" when it has none. */
export function readCssVar(name: string): string {
  if (typeof document === 'undefined') return '';
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

const HEX6 = /^#[0-9a-f]{6}$/i;

/**
 * A colour with two hex digits of alpha appended ("22" on "#f97316"). The theme's colours are
 * six-digit hex; anything else (an empty value, a named colour) is mixed with transparent instead.
 */
export function withAlpha(color: string, alphaHex: string): string {
  if (HEX6.test(color)) return color + alphaHex;
  const percent = Math.round((parseInt(alphaHex, 16) / 255) * 100);
  return `color-mix(in srgb, ${color || 'currentColor'} ${percent}%, transparent)`;
}
