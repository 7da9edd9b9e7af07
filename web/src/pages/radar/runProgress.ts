// How far a screen run has got, read from the wording of its output lines, and the colour of
// each line in the progress dialog.

export type ScreenKind = 'put' | 'cc' | 'lc';

const EVALUATED = /(\d+)\/(\d+) evaluated/;
const BRACKET_PAIR = /\[(\d+)\/(\d+)\]/g;
const ELIGIBLE = /(\d+) eligible position/;

function lastMatch(lines: readonly string[], re: RegExp): RegExpExecArray | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    const m = re.exec(lines[i]!);
    if (m) return m;
  }
  return null;
}

/** The last "[k/n]" pair among the lines, or null. */
function lastBracketPair(lines: readonly string[]): [number, number] | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    const pairs = [...lines[i]!.matchAll(BRACKET_PAIR)];
    const m = pairs[pairs.length - 1];
    if (m) return [Number(m[1]), Number(m[2])];
  }
  return null;
}

const anyHas = (lines: readonly string[], text: string) => lines.some((l) => l.includes(text));

export function estimatePutScreenProgress(lines: readonly string[]): number {
  if (anyHas(lines, 'Put Screen complete')) return 1;
  if (anyHas(lines, 'Put Picks updated')) return 0.97;
  if (anyHas(lines, 'Evaluation complete')) return 0.95;
  const done = lines.filter((l) => l.includes('] Done:')).length;
  const m = lastMatch(lines, EVALUATED);
  const k = m ? Number(m[1]) : 0;
  const n = m ? Number(m[2]) : 0;
  if (n > 0 && k > 0) {
    if (done === 0) return Math.min(0.08 + (0.84 * k) / n, 0.92);
    if (done === 1) return Math.min(0.5 + (0.45 * k) / n, 0.97);
  }
  if (done >= 2) return 1;
  if (done === 1) return 0.5;
  if (anyHas(lines, 'Stage 2')) return 0.08;
  if (anyHas(lines, 'Stage 1')) return 0.03;
  if (anyHas(lines, 'multi-mode')) return 0.01;
  return 0;
}

export function estimateCoveredCallProgress(lines: readonly string[]): number {
  let k = 0;
  let t = 0;
  for (const line of lines) {
    if (line.includes('Done:')) return 1;
    const eligible = ELIGIBLE.exec(line);
    if (eligible) t = Number(eligible[1]);
    for (const pair of line.matchAll(BRACKET_PAIR)) {
      k = Number(pair[1]);
      t = Number(pair[2]);
    }
  }
  if (k > 0 && t > 0) return Math.min(0.1 + (0.85 * k) / t, 0.95);
  if (anyHas(lines, 'eligible position')) return 0.05;
  return lines.length > 0 ? 0.02 : 0;
}

export function estimateLongCallProgress(lines: readonly string[]): number {
  if (anyHas(lines, 'Done:')) return 1;
  const pair = lastBracketPair(lines);
  if (pair && pair[1] > 0 && pair[0] > 0) return Math.min(0.08 + (0.87 * pair[0]) / pair[1], 0.95);
  if (anyHas(lines, 'candidates to evaluate')) return 0.04;
  return lines.length > 0 ? 0.01 : 0;
}

export const ESTIMATES: Record<ScreenKind, (lines: readonly string[]) => number> = {
  put: estimatePutScreenProgress,
  cc: estimateCoveredCallProgress,
  lc: estimateLongCallProgress,
};

type LineRule = readonly [text: string, color: string];

const LINE_RULES: Record<ScreenKind, readonly LineRule[]> = {
  put: [
    ['ERROR', 'var(--color-negative)'],
    ['Done:', 'var(--color-positive)'],
    ['Stage', 'var(--color-scan-accent)'],
    ['passed', 'var(--color-warning)'],
  ],
  cc: [
    ['Done:', 'var(--accent-lit)'],
    ['✓', 'var(--color-positive)'],
    ['▼ BELOW', 'var(--color-warning)'],
    ['▲ above', 'var(--color-positive)'],
    ['eligible position', 'var(--color-scan-accent)'],
  ],
  lc: [
    ['Done:', 'var(--color-warning)'],
    ['✓', 'var(--color-positive)'],
    ['candidates to evaluate', 'var(--color-scan-accent)'],
    ['ERROR', 'var(--color-negative)'],
  ],
};

/** The colour of a log line: the first rule of its screen whose text it contains, else muted. */
export function runLineColor(kind: ScreenKind, line: string): string {
  for (const [text, color] of LINE_RULES[kind]) if (line.includes(text)) return color;
  return 'var(--text-muted)';
}

export interface RunOutcome {
  text: string;
  /** The run ran into something (an error, a missing source): the line says what. */
  problem: boolean;
}

const CLOCK_PREFIX = /^\[\d{2}:\d{2}:\d{2}\]\s*/;
const PROBLEM = /\bERROR\b|unavailable|failed|not configured|not set/i;

/**
 * How a finished run ended, from its output: the last line that tells of a problem (a run that
 * could not fetch its universe ends "complete" with 0 candidates, and only that line says why),
 * else its last line; null when it printed nothing.
 */
export function runOutcome(lines: readonly string[]): RunOutcome | null {
  const texts = lines.map((l) => l.replace(CLOCK_PREFIX, '').trim()).filter((l) => l !== '');
  const problem = texts.findLast((l) => PROBLEM.test(l));
  if (problem) return { text: problem, problem: true };
  const last = texts.at(-1);
  return last ? { text: last, problem: false } : null;
}
