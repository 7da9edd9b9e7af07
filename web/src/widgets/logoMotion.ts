// The motion of the logo mark: a slow turn of the arc that eases in and out, and a steady spin
// of the ring.

const STEPS = 3600;

let table: Float64Array | null = null;

/** The running sum of 0.5 + 0.5·cos(2π(u + 0.64)) over u = i/3600, normalised to end at 1. */
function easingTable(): Float64Array {
  if (table) return table;
  const t = new Float64Array(STEPS + 1);
  for (let i = 0; i < STEPS; i++) {
    const u = i / STEPS;
    t[i + 1] = (t[i] ?? 0) + 0.5 + 0.5 * Math.cos(2 * Math.PI * (u + 0.64));
  }
  const total = t[STEPS] ?? 1;
  for (let i = 0; i <= STEPS; i++) t[i] = (t[i] ?? 0) / total;
  table = t;
  return t;
}

/** The eased value of u in [0, 1], interpolated between the table's steps. */
export function ease(u: number): number {
  const t = easingTable();
  const pos = Math.min(1, Math.max(0, u)) * STEPS;
  const i = Math.min(STEPS - 1, Math.floor(pos));
  const a = t[i] ?? 0;
  const b = t[i + 1] ?? 1;
  return a + (b - a) * (pos - i);
}

export interface LogoState {
  t: number;
  ellipseAngle: number;
}

export const INITIAL_LOGO_STATE: LogoState = { t: 0.94, ellipseAngle: 0 };

/** One animation frame on. */
export function stepLogo(s: LogoState): LogoState {
  return { t: s.t - 1 / 1140, ellipseAngle: (s.ellipseAngle + 360 / 600) % 360 };
}

/** The arc's turn in degrees: 360 × E(fractional part of t). */
export function turnAngle(t: number): number {
  return 360 * ease(t - Math.floor(t));
}

const rad = (deg: number) => (deg * Math.PI) / 180;

/** The SVG transforms of the two moving parts. */
export function logoTransforms(s: LogoState): { ellipse: string; arc: string } {
  const ringScale = Math.cos(rad(s.ellipseAngle));
  const arcScale = -Math.cos(rad(turnAngle(s.t)));
  return {
    ellipse: `translate(100 100) rotate(11) scale(${ringScale.toFixed(4)} 1)`,
    arc: `translate(100 0) scale(${arcScale.toFixed(4)} 1) translate(-100 0)`,
  };
}
