// The Reports page's rules: the list's texts, the reader's sections, the meaning of table
// cells and their order, the desk brief's request body and its progress.

import type { CSSProperties } from 'react';
import { tint } from '../../lib/format';

/** One entry of the reports list as the sidecar answers it. */
export interface ReportEntry {
  filename: string;
  title: string;
  /** Bytes. */
  size: number;
  /** Local time, ISO form without a zone. */
  modified: string;
  agent: string;
}

/** A report's title; without one, the file name with "_" as blanks and no ".md". */
export function reportTitle(report: Pick<ReportEntry, 'title' | 'filename'>): string {
  if (typeof report.title === 'string' && report.title.trim() !== '') return report.title;
  return report.filename.replace(/\.md$/i, '').replace(/_/g, ' ');
}

const REPORT_TIME = new Intl.DateTimeFormat('en-US', {
  month: 'short',
  day: 'numeric',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});

/** "Jan 2, 2025, 09:05 AM" of a local ISO time; a text that is no time is shown as it is. */
export function formatReportTime(iso: string): string {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? iso : REPORT_TIME.format(new Date(t));
}

/** "512 B" below 1 KB, else kilobytes with one decimal ("1.5 KB"). */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Number.isFinite(bytes) ? bytes : 0} B`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

const timeOf = (iso: string) => {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? 0 : t;
};

/** Newest first; the list's own order breaks ties. */
export function sortReports(reports: readonly ReportEntry[]): ReportEntry[] {
  return [...reports].sort((a, b) => timeOf(b.modified) - timeOf(a.modified));
}

// ---- Persona badges ----------------------------------------------------------------------------

export interface BadgeColors {
  background: string;
  border: string;
  color: string;
}

export const REPORT_PERSONA_LABELS: Readonly<Record<string, string>> = {
  Zilo: 'CC',
  Quor: 'Risk',
  Orvell: 'Tamsel',
  Brask: 'Radar',
  Mirel: 'Health',
};

const persona = (color: string, border: number, text: string): BadgeColors => ({
  background: tint(color, 8),
  border: tint(color, border),
  color: text,
});

export const REPORT_PERSONA_STYLES: Readonly<Record<string, BadgeColors>> = {
  Zilo: persona('var(--accent)', 25, 'var(--accent-lit)'),
  Quor: persona('var(--color-positive)', 20, 'var(--color-positive)'),
  Orvell: persona('var(--color-warning)', 20, 'var(--color-warning)'),
  Brask: persona('var(--color-roll)', 20, 'var(--accent-lit)'),
  Mirel: persona('var(--color-negative-soft)', 20, 'var(--color-negative-soft)'),
};

const OTHER_BADGE: BadgeColors = { background: 'var(--bg-elevated)', border: 'var(--border-sub)', color: 'var(--text-dim)' };

/** The badge of a report's persona: its text (upper case) and colours. */
export function personaBadge(agent: string): { text: string; colors: BadgeColors } {
  const known = Object.hasOwn(REPORT_PERSONA_LABELS, agent);
  return {
    text: (known ? REPORT_PERSONA_LABELS[agent]! : agent).toUpperCase(),
    colors: known ? REPORT_PERSONA_STYLES[agent]! : OTHER_BADGE,
  };
}

// ---- Sections ----------------------------------------------------------------------------------

export interface ReportSection {
  title: string;
  body: string;
}

export interface SplitReport {
  preamble: string;
  sections: ReportSection[];
}

const FENCE = /^\s*(```|~~~)/;
const LEVEL_TWO = /^ {0,3}##[ \t]+(.*)$/;

/** The title of a level-2 heading line without its trailing blanks and closing "#"s. */
function headingTitle(rest: string): string {
  return rest.replace(/\s+$/, '').replace(/(^|\s)#+$/, '').trim();
}

/**
 * A report cut at its level-2 headings. A heading inside a fenced block is the block's text:
 * a fence closes only with the characters that opened it, as the renderer reads it.
 */
export function splitReportSections(content: string): SplitReport {
  const preamble: string[] = [];
  const sections: { title: string; lines: string[] }[] = [];
  let fence: string | null = null;
  for (const line of content.split(/\r?\n/)) {
    const f = FENCE.exec(line);
    if (f) {
      if (fence === null) fence = f[1]!;
      else if (f[1] === fence) fence = null;
    } else if (fence === null) {
      const h = LEVEL_TWO.exec(line);
      if (h) {
        sections.push({ title: headingTitle(h[1]!), lines: [] });
        continue;
      }
    }
    (sections.length > 0 ? sections[sections.length - 1]!.lines : preamble).push(line);
  }
  return {
    preamble: preamble.join('\n'),
    sections: sections.map((s) => ({ title: s.title, body: s.lines.join('\n') })),
  };
}

/**
 * A section title as Markdown that stays on one line: a title that would open a block (a list
 * number such as "1. Summary", a bullet, a quote, a heading mark) keeps its first character as text.
 */
export function inlineTitleSource(title: string): string {
  return title.replace(/^(\d{1,9})([.)])(?=\s|$)/, '$1\\$2').replace(/^([-+*>#=])(?=\s|$)/, '\\$1');
}

// ---- Table cells -------------------------------------------------------------------------------

export type ReportCellClass =
  | 'alarm'
  | 'positive'
  | 'roll'
  | 'warning'
  | 'money-positive'
  | 'money-negative'
  | 'percent-positive'
  | 'percent-negative'
  | '';

const CELL_RULES: readonly [test: (raw: string, trimmed: string) => boolean, cls: ReportCellClass][] = [
  [(raw) => raw.includes('🚨') || /floor breach/i.test(raw), 'alarm'],
  [(raw, t) => raw.includes('🟢') || t.toLowerCase() === 'close', 'positive'],
  [(raw) => raw.includes('🔄') || raw.includes('Evaluate Roll'), 'roll'],
  [(raw) => raw.includes('🟡') || /Hold.*Monitor/.test(raw), 'warning'],
  [(raw) => raw.includes('\u26A0'), 'warning'],
  [(_, t) => /^\+?\$\d[\d,]*\.\d{2}$/.test(t), 'money-positive'],
  [(_, t) => /^-\$\d[\d,]*\.\d{2}$/.test(t), 'money-negative'],
  [(_, t) => /^\+[\d.]*\d[\d.]*%$/.test(t), 'percent-positive'],
  [(_, t) => /^-[\d.]*\d[\d.]*%$/.test(t), 'percent-negative'],
];

/** What a table cell's plain text means; the first rule that matches wins. */
export function reportCellClass(text: string): ReportCellClass {
  const trimmed = text.trim();
  for (const [test, cls] of CELL_RULES) if (test(text, trimmed)) return cls;
  return '';
}

export const REPORT_CELL_STYLES: Readonly<Record<Exclude<ReportCellClass, ''>, CSSProperties>> = {
  alarm: { color: 'var(--color-negative)', fontWeight: 700 },
  positive: { color: 'var(--color-positive)' },
  roll: { color: 'var(--accent-lit)' },
  warning: { color: 'var(--color-warning)' },
  'money-positive': { color: 'var(--color-positive)', fontWeight: 700 },
  'money-negative': { color: 'var(--color-negative)', fontWeight: 700 },
  'percent-positive': { color: 'var(--color-positive)' },
  'percent-negative': { color: 'var(--color-negative)' },
};

// ---- Table sorting -----------------------------------------------------------------------------

/** A cell's text as it sorts: emphasis marks removed. */
export function sortText(text: string): string {
  return text.replace(/[*_]/g, '');
}

const DATE_LIKE = /^\d{4}-\d{2}-\d{2}/;
const collator = new Intl.Collator(undefined, { numeric: true });

function numberOf(text: string): number | null {
  const kept = text.replace(/[^\d.-]/g, '');
  if (!/\d/.test(kept)) return null;
  const n = Number(kept);
  return Number.isFinite(n) ? n : null;
}

/** The order of two cells' sort texts: dates as texts, then numbers, then locale order. */
export function compareSortTexts(left: string, right: string): number {
  const a = left.trim();
  const b = right.trim();
  if (DATE_LIKE.test(a) || DATE_LIKE.test(b)) return a < b ? -1 : a > b ? 1 : 0;
  const x = numberOf(a);
  const y = numberOf(b);
  if (x !== null && y !== null) return x - y;
  return collator.compare(a, b);
}

export interface TableSort {
  column: number;
  descending: boolean;
}

/** The sort after a click on a header: the same column turns around, another starts ascending. */
export function nextTableSort(current: TableSort | null, column: number): TableSort {
  return current && current.column === column ? { column, descending: !current.descending } : { column, descending: false };
}

/** The order in which rows (each the sort texts of its cells) are shown; stable. */
export function sortedRowOrder(rows: readonly (readonly string[])[], sort: TableSort | null): number[] {
  const order = rows.map((_, i) => i);
  if (!sort) return order;
  const sign = sort.descending ? -1 : 1;
  return order.sort((i, j) => sign * compareSortTexts(rows[i]![sort.column] ?? '', rows[j]![sort.column] ?? '') || i - j);
}

// ---- The desk brief ----------------------------------------------------------------------------

export interface BriefSettings {
  briefSections: {
    allPositions: boolean;
    pnlByUnderlying: boolean;
    sectorDistribution: boolean;
    braskStatus: boolean;
    signalSummary: boolean;
  };
  rollDte: number;
  putCloseTarget: number;
  floorBreachThreshold: number;
  tesCloseThreshold: number;
  ccAboveCbCloseTarget: number;
  ccBelowCbCloseTarget: number;
  rollCapturedCeiling: number;
}

export interface BriefRunBody {
  accounts: string[] | null;
  sections: string[];
  roll_dte: number;
  put_close_target: number;
  floor_breach_threshold: number;
  tes_close_threshold: number;
  cc_above_cb_close_target: number;
  cc_below_cb_close_target: number;
  roll_captured_ceiling: number;
}

const SECTION_KEYS: readonly [keyof BriefSettings['briefSections'], string][] = [
  ['allPositions', 'all_positions'],
  ['pnlByUnderlying', 'pnl_by_underlying'],
  ['sectorDistribution', 'sector_distribution'],
  ['braskStatus', 'brask_status'],
  ['signalSummary', 'signal_summary'],
];

/** The body of a brief run: the chosen accounts (null for all), the enabled sections, the thresholds. */
export function briefRunBody(settings: BriefSettings, chosen: readonly string[]): BriefRunBody {
  return {
    accounts: chosen.length > 0 ? [...chosen] : null,
    sections: SECTION_KEYS.filter(([key]) => settings.briefSections[key]).map(([, name]) => name),
    roll_dte: settings.rollDte,
    put_close_target: settings.putCloseTarget,
    floor_breach_threshold: settings.floorBreachThreshold,
    tes_close_threshold: settings.tesCloseThreshold,
    cc_above_cb_close_target: settings.ccAboveCbCloseTarget,
    cc_below_cb_close_target: settings.ccBelowCbCloseTarget,
    roll_captured_ceiling: settings.rollCapturedCeiling,
  };
}

/** A failed start's message without the client's "API <path> → <status>: " lead. */
export function runErrorText(message: string): string {
  return message.replace(/^API \S+ → \d+: /, '');
}

/** How far a brief run has got: its finished steps, or the time it usually takes, whichever is further. */
export function briefProgress(lines: readonly string[], elapsedSeconds: number): number {
  const steps = lines.filter((l) => l.includes('→') && (l.includes('Syncing ') || l.includes('Brief ['))).length;
  return Math.max(Math.min(steps / 6, 1), Math.min(Math.max(elapsedSeconds, 0) / 13, 0.85));
}

/** The colour of a line of the brief's log. */
export function briefLineColor(line: string): string {
  if (line.includes('ERROR')) return 'var(--color-negative)';
  if (line.includes('→')) return 'var(--color-positive)';
  if (line.includes('Brief [')) return 'var(--accent-lit)';
  if (line.includes('Syncing')) return 'var(--color-warning)';
  return 'var(--text-dim)';
}

/** The width of the progress bar in percent. */
export function briefBarPercent(progress: number, running: boolean): number {
  return Math.max(progress * 100, progress === 0 && running ? 3 : 2);
}
