// The money axes of the Performance page's bar charts: ticks in thousands ("$2K", "$0.5K").

/** Tick labels and axis lines in the theme's dim text. */
export const AXIS_TICK = { fontSize: 10, fill: 'var(--text-dim)' };
export const AXIS_LINE = { stroke: 'var(--border-muted)' };

/** "$1.2K" with the given decimals of thousands. */
export const kiloTick = (decimals: number) => (v: number) => `$${(v / 1000).toFixed(decimals)}K`;

const STEPS = [1, 2, 2.5, 5];
/** Room above the highest bar and below the lowest, as a share of each. */
const HEADROOM = 1.08;

export interface KiloAxis {
  domain: [number, number];
  ticks: number[];
}

/**
 * An axis that spans the values (and 0), with ticks at the round multiples inside it that the
 * labels of `kiloTick(decimals)` can tell apart (a step of at least one unit of the last
 * decimal, so no two ticks read the same), at most `maxTicks` of them. Values smaller than
 * one step keep their bars' heights: the axis then shows the 0 tick alone.
 */
export function kiloAxis(values: readonly number[], decimals: number, maxTicks = 5): KiloAxis {
  const finite = values.filter((v) => Number.isFinite(v));
  const lo = Math.min(0, ...finite) * HEADROOM;
  const hi = Math.max(0, ...finite) * HEADROOM;
  const domain: [number, number] = lo === 0 && hi === 0 ? [0, 1] : [lo, hi];
  const unit = 1000 / 10 ** decimals;
  for (let scale = unit; ; scale *= 10) {
    for (const m of STEPS) {
      const step = scale * m;
      // A step the labels cannot show exactly (2.5 units at 0 decimals) is skipped.
      if (Math.abs(Math.round(step / unit) - step / unit) > 1e-9) continue;
      const first = Math.ceil(domain[0] / step);
      const last = Math.floor(domain[1] / step);
      if (last - first + 1 <= maxTicks) return { domain, ticks: Array.from({ length: last - first + 1 }, (_, i) => (first + i) * step + 0) };
    }
  }
}
