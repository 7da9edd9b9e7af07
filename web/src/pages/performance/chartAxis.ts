// The money axes of the Performance page's bar charts: the shared money axis with room above
// the highest bar and below the lowest.

import { moneyAxis, type MoneyAxis } from '../../lib/chartAxes';

/** Tick labels and axis lines in the theme's dim text. */
export const AXIS_TICK = { fontSize: 10, fill: 'var(--text-dim)' };
export const AXIS_LINE = { stroke: 'var(--border-muted)' };

/** Room above the highest bar and below the lowest, as a share of each. */
const HEADROOM = 1.08;

/** The axis of a bar chart over `values`: "$200" under $1,000, "$12K" above. */
export const barAxis = (values: readonly number[]): MoneyAxis => moneyAxis(values, HEADROOM);
