// Contrast of two colours as the WCAG defines it, for the colour editor's low-contrast mark.

const HEX6 = /^#?([0-9a-f]{6})$/i;

function channel(byte: number): number {
  const c = byte / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance of a 6-digit hex colour ("#" optional); null for anything else. */
export function luminance(colour: string): number | null {
  const m = HEX6.exec(colour.trim());
  if (!m) return null;
  const n = parseInt(m[1]!, 16);
  return 0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255);
}

/** (lighter + 0.05) / (darker + 0.05); null when either is not a 6-digit hex colour. */
export function contrastRatio(a: string, b: string): number | null {
  const la = luminance(a);
  const lb = luminance(b);
  if (la === null || lb === null) return null;
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** True when the colour is hard to read on the surface (ratio below 3). */
export function isLowContrast(colour: string, surface: string): boolean {
  const ratio = contrastRatio(colour, surface);
  return ratio !== null && ratio < 3;
}
