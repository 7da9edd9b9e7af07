import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { DteBar } from './DteBar';
import { ErrorBanner } from './ErrorBanner';
import { LoadingSpinner } from './LoadingSpinner';
import { PageHeader } from './PageHeader';
import { PhaseBadge } from './PhaseBadge';
import { PnlCell } from './PnlCell';
import { emptyLedgerHint } from './table/TableHead';
import { StatCard } from './StatCard';

describe('PnlCell', () => {
  it.each([
    { value: 1234.5, text: '+$1,234.50', color: 'var(--color-positive)' },
    // Nothing won or lost reads "$0.00" in neither colour, never "+$0.00" or "−$0.00".
    { value: 0, text: '$0.00', color: 'var(--text-muted)' },
    { value: -0.004, text: '$0.00', color: 'var(--text-muted)' },
    { value: -98765.432, text: '\u2212$98,765.43', color: 'var(--color-negative)' },
    { value: null, text: '\u2014', color: 'var(--text-dim)' },
  ])('$value', ({ value, text, color }) => {
    const { container } = render(<PnlCell value={value} bold />);
    const el = container.firstElementChild as HTMLElement;
    expect([el.textContent, el.style.color, el.style.fontWeight]).toEqual([text, color, '700']);
  });
});

describe('DteBar', () => {
  it.each([
    { pct: 50, dte: 7, text: '7d', color: 'var(--color-negative)', fill: '50' },
    { pct: 120, dte: 21, text: '21d', color: 'var(--color-warning)', fill: '100' },
    { pct: 10, dte: 22, text: '22d', color: 'var(--accent)', fill: '10' },
  ])('$dte days', ({ pct, dte, text, color, fill }) => {
    const { container } = render(<DteBar pctElapsed={pct} currentDte={dte} />);
    expect(container.textContent).toBe(text);
    const bar = container.querySelector('[data-fill]') as HTMLElement;
    expect([bar.dataset.fill, bar.style.background]).toEqual([fill, color]);
  });

  it.each([
    { pct: null, dte: 3 },
    { pct: 40, dte: undefined },
  ])('a missing value shows a dash', ({ pct, dte }) => {
    const { container } = render(<DteBar pctElapsed={pct} currentDte={dte} />);
    expect(container.textContent).toBe('—');
  });
});

describe('PhaseBadge', () => {
  it.each([
    { props: { label: 'covered call', phase: 'covered_call' }, color: 'var(--color-positive-soft)' },
    { props: { label: 'x', color: '#ff0000' }, color: 'rgb(255, 0, 0)' },
    { props: { label: 'x' }, color: 'var(--text-dim)' },
  ])('$props.label', ({ props, color }) => {
    const { container } = render(<PhaseBadge {...props} />);
    const el = container.firstElementChild as HTMLElement;
    expect([el.style.color, el.style.textTransform]).toEqual([color, 'uppercase']);
  });
});

describe('StatCard', () => {
  it('shows dots only for more than one, the active one in the accent colour', () => {
    const { container, rerender } = render(<StatCard label="Net liq" value="$1" dotCount={3} activeDot={1} />);
    const dots = () => Array.from(container.querySelectorAll('[aria-hidden] span')) as HTMLElement[];
    expect(dots().map((d) => d.style.background)).toEqual(['var(--border-muted)', 'var(--accent)', 'var(--border-muted)']);
    rerender(<StatCard label="Net liq" value="$1" dotCount={1} />);
    expect(dots()).toHaveLength(0);
  });

  it('is a button only with an action, which Enter also runs', () => {
    const onClick = vi.fn();
    const { rerender } = render(<StatCard label="a" value={1} />);
    expect(screen.queryByRole('button')).toBeNull();
    rerender(<StatCard label="a" value={1} onClick={onClick} wide />);
    fireEvent.keyDown(screen.getByRole('button'), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button'));
    expect(onClick).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('button').style.minWidth).toBe('180px');
  });
});

it('ErrorBanner offers Retry only with a retry action', () => {
  const onRetry = vi.fn();
  const { rerender } = render(<ErrorBanner message="API /positions → 500" />);
  expect(screen.getByRole('alert').textContent).toBe('API /positions → 500');
  rerender(<ErrorBanner message="API /positions → 500" onRetry={onRetry} />);
  fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
  expect(onRetry).toHaveBeenCalledOnce();
});

it('LoadingSpinner and PageHeader show their texts', () => {
  render(
    <>
      <PageHeader title="Positions" sub="3 open" right={<button type="button">Columns</button>} />
      <LoadingSpinner />
    </>,
  );
  expect(screen.getByRole('heading', { name: 'Positions' })).toBeTruthy();
  expect(screen.getByText('3 open')).toBeTruthy();
  expect(screen.getByText('Loading…')).toBeTruthy();
});

describe('the hint of an empty positions or trades table', () => {
  const broker = { is_user_created: 0, trade_count: 120 };
  const imported = { is_user_created: 1, trade_count: 680 };
  const fresh = { is_user_created: 1, trade_count: 0 };
  it.each([
    ['a broker account is synced', 'positions', broker, 'No open positions — sync your account to import from TastyTrade'],
    ['no account known yet', 'trades', undefined, 'No trades yet — sync your account to import from TastyTrade'],
    // A portfolio of imported trades has no brokerage to sync.
    ['a portfolio whose imported positions are all closed', 'positions', imported, 'No open positions — every position of this portfolio is closed'],
    ['an empty portfolio', 'trades', fresh, 'No trades yet — import a broker export into this portfolio in Settings'],
  ] as const)('%s', (_name, kind, account, text) => {
    const hint = emptyLedgerHint(kind, account);
    expect(hint.lead + hint.rest).toBe(text);
  });
});
