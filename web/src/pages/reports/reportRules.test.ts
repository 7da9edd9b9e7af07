// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS } from '../../app/settings/settings';
import {
  briefBarPercent,
  briefLineColor,
  briefProgress,
  briefRunBody,
  compareSortTexts,
  formatFileSize,
  formatReportTime,
  inlineTitleSource,
  nextTableSort,
  personaBadge,
  reportCellClass,
  reportTitle,
  runErrorText,
  sortedRowOrder,
  sortReports,
  sortText,
  splitReportSections,
  type ReportEntry,
} from './reportRules';

describe('list texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024 * 1024, '10240.0 KB'],
  ])('formatFileSize(%d) is %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    ['2025-01-02T09:05:00', 'Jan 2, 2025, 09:05 AM'],
    ['2025-12-31T23:59:59.123456', 'Dec 31, 2025, 11:59 PM'],
    ['not a time', 'not a time'],
  ])('formatReportTime(%s) is %s', (iso, text) => {
    expect(formatReportTime(iso)).toBe(text);
  });

  it.each([
    [{ title: 'Portfolio Report Family 2025-01-02', filename: 'x.md' }, 'Portfolio Report Family 2025-01-02'],
    [{ title: '', filename: 'Zilo_Radar_2025-01-02.md' }, 'Zilo Radar 2025-01-02'],
  ])('reportTitle %#', (entry, title) => {
    expect(reportTitle(entry)).toBe(title);
  });

  it('orders reports newest first, microseconds included', () => {
    const entry = (filename: string, modified: string): ReportEntry => ({ filename, modified, title: '', size: 1, agent: 'Other' });
    const sorted = sortReports([entry('a', '2025-01-02T10:00:00'), entry('b', '2025-01-03T08:00:00'), entry('c', '2025-01-02T10:00:00.500000')]);
    expect(sorted.map((r) => r.filename)).toEqual(['b', 'c', 'a']);
  });

  it.each([
    ['Orvell', 'TAMSEL', 'var(--color-warning)'],
    ['Zilo', 'CC', 'var(--accent-lit)'],
    ['Quor', 'RISK', 'var(--color-positive)'],
    ['Brask', 'RADAR', 'var(--accent-lit)'],
    ['Mirel', 'HEALTH', 'var(--color-negative-soft)'],
    ['Other', 'OTHER', 'var(--text-dim)'],
    ['toString', 'TOSTRING', 'var(--text-dim)'],
  ])('the badge of %s reads %s', (agent, text, color) => {
    const badge = personaBadge(agent);
    expect(badge.text).toBe(text);
    expect(badge.colors.color).toBe(color);
  });
});

describe('splitReportSections', () => {
  it.each([
    {
      name: 'preamble and two sections',
      content: '# Brief\nintro\n## Positions\nrow\n## Alerts ##\nnone',
      preamble: '# Brief\nintro',
      sections: [
        { title: 'Positions', body: 'row' },
        { title: 'Alerts', body: 'none' },
      ],
    },
    {
      name: 'a heading inside a fenced block stays in the block',
      content: '## Log\n```\n## not a section\n```\n## Next\nx',
      preamble: '',
      sections: [
        { title: 'Log', body: '```\n## not a section\n```' },
        { title: 'Next', body: 'x' },
      ],
    },
    {
      name: 'a tilde line does not close a backtick fence',
      content: '## A\n  ```text\n~~~\n## inside\n```\n## B',
      preamble: '',
      sections: [
        { title: 'A', body: '  ```text\n~~~\n## inside\n```' },
        { title: 'B', body: '' },
      ],
    },
    {
      name: 'level-1 and level-3 headings and "##" without a blank start nothing',
      content: '# One\n### Three\n##Tight\ntext',
      preamble: '# One\n### Three\n##Tight\ntext',
      sections: [],
    },
    {
      name: 'Windows line ends; a "#" inside the title is kept',
      content: 'lead\r\n##   C# notes   \r\nbody',
      preamble: 'lead',
      sections: [{ title: 'C# notes', body: 'body' }],
    },
  ])('$name', ({ content, preamble, sections }) => {
    expect(splitReportSections(content)).toEqual({ preamble, sections });
  });
});

describe('inlineTitleSource', () => {
  it.each([
    ['1. Summary', '1\\. Summary'],
    ['2) Risks', '2\\) Risks'],
    ['- Notes', '\\- Notes'],
    ['> Quote', '\\> Quote'],
    ['Positions **open**', 'Positions **open**'],
    ['2025 results', '2025 results'],
    ['-$75.50 loss', '-$75.50 loss'],
  ])('%s → %s', (title, source) => {
    expect(inlineTitleSource(title)).toBe(source);
  });
});

describe('reportCellClass', () => {
  it.each([
    ['🚨 Breach', 'alarm'],
    ['floor BREACH soon', 'alarm'],
    ['🟢 Take it', 'positive'],
    ['  close ', 'positive'],
    ['Close target', ''],
    ['🔄', 'roll'],
    ['Evaluate Roll', 'roll'],
    ['🟡 wait', 'warning'],
    ['Hold — Monitor', 'warning'],
    ['Monitor then Hold', ''],
    ['⚠️ earnings', 'warning'],
    ['$1,250.00', 'money-positive'],
    ['+$3.10', 'money-positive'],
    ['$12.5', ''],
    ['-$75.50', 'money-negative'],
    ['+12.5%', 'percent-positive'],
    ['-3%', 'percent-negative'],
    ['-%', ''],
    ['AAPL', ''],
    // The first rule that matches wins.
    ['🚨 🟢', 'alarm'],
  ])('%s → %s', (text, cls) => {
    expect(reportCellClass(text)).toBe(cls);
  });
});

describe('table order', () => {
  it.each([
    ['$1,250.00', '-$75.50', 1],
    ['-$75.50', '$300.00', -1],
    ['9', '10', -1],
    ['2025-01-10', '2025-01-09', 1],
    // Dates compare as texts, even against a number.
    ['2025-01-10', '3', -1],
    ['item 2', 'item 10', -1],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareSortTexts(a, b))).toBe(sign);
  });

  it('sorts a money column up, then down; another column starts up again', () => {
    const rows = [['$1,250.00', 'b'], ['-$75.50', 'c'], ['$300.00', 'a']];
    const first = nextTableSort(null, 0);
    expect(sortedRowOrder(rows, first).map((i) => rows[i]![0])).toEqual(['-$75.50', '$300.00', '$1,250.00']);
    const second = nextTableSort(first, 0);
    expect(sortedRowOrder(rows, second).map((i) => rows[i]![0])).toEqual(['$1,250.00', '$300.00', '-$75.50']);
    const other = nextTableSort(second, 1);
    expect(other).toEqual({ column: 1, descending: false });
    expect(sortedRowOrder(rows, other)).toEqual([2, 0, 1]);
    expect(sortedRowOrder(rows, null)).toEqual([0, 1, 2]);
  });

  it('keeps equal rows in their order and treats a missing cell as empty', () => {
    expect(sortedRowOrder([['1'], ['1'], []], { column: 0, descending: false })).toEqual([2, 0, 1]);
  });

  it('drops emphasis marks from sort texts', () => {
    expect(sortText('**$1,250.00**')).toBe('$1,250.00');
    expect(sortText('_AAPL_')).toBe('AAPL');
  });
});

describe('the desk brief', () => {
  it('builds the body from the settings: all accounts, enabled sections in their order, the thresholds', () => {
    const settings = { ...DEFAULT_SETTINGS, briefSections: { ...DEFAULT_SETTINGS.briefSections, signalSummary: false, allPositions: false } };
    expect(briefRunBody(settings, [])).toEqual({
      accounts: null,
      sections: ['pnl_by_underlying', 'sector_distribution', 'brask_status'],
      roll_dte: 7,
      put_close_target: 66,
      floor_breach_threshold: 25,
      tes_close_threshold: 1.5,
      cc_above_cb_close_target: 75,
      cc_below_cb_close_target: 68,
      roll_captured_ceiling: 50,
    });
  });

  it('sends the chosen accounts and an empty list when no section is enabled', () => {
    const none = { allPositions: false, pnlByUnderlying: false, sectorDistribution: false, braskStatus: false, signalSummary: false };
    const body = briefRunBody({ ...DEFAULT_SETTINGS, briefSections: none }, ['5WT41822', 'USR-001']);
    expect(body.accounts).toEqual(['5WT41822', 'USR-001']);
    expect(body.sections).toEqual([]);
  });

  it.each([
    ['API /brief/run → 429: Rate limit exceeded: max 10 requests per 600s', 'Rate limit exceeded: max 10 requests per 600s'],
    ['API /brief/run → 422', 'API /brief/run → 422'],
    ['Failed to fetch', 'Failed to fetch'],
  ])('the start error %s shows as %s', (message, text) => {
    expect(runErrorText(message)).toBe(text);
  });

  const step = (name: string) => `[10:00:00] Brief [${name}]... → Portfolio_Report_${name}.md`;
  it.each([
    { lines: [], elapsed: 0, progress: 0 },
    { lines: ['[10:00:00] Syncing Main... skipped — no credentials'], elapsed: 0, progress: 0 },
    { lines: [step('A'), step('B'), step('C')], elapsed: 0, progress: 0.5 },
    { lines: [], elapsed: 6.5, progress: 0.5 },
    { lines: [], elapsed: 600, progress: 0.85 },
    { lines: Array.from({ length: 8 }, (_, i) => step(String(i))), elapsed: 1, progress: 1 },
  ])('progress of $lines.length lines after $elapsed s is $progress', ({ lines, elapsed, progress }) => {
    expect(briefProgress(lines, elapsed)).toBeCloseTo(progress);
  });

  it.each([
    ['Brief [A]... ERROR — no quotes →', 'var(--color-negative)'],
    ['Brief [A]... → file.md', 'var(--color-positive)'],
    ['[10:00:00] Brief [A]... ', 'var(--accent-lit)'],
    ['Syncing Main...', 'var(--color-warning)'],
    ['NLV=$1', 'var(--text-dim)'],
  ])('the log line %s is drawn in %s', (line, color) => {
    expect(briefLineColor(line)).toBe(color);
  });

  it.each([
    [0, true, 3],
    [0, false, 2],
    [0.01, true, 2],
    [0.5, true, 50],
  ])('the bar of progress %d (running %s) is %d percent wide', (progress, running, width) => {
    expect(briefBarPercent(progress, running)).toBe(width);
  });
});
