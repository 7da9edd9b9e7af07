import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmPopover } from './ConfirmPopover';
import { DateRangeCalendar } from './DateRangeCalendar';
import { TooltipProvider, useTooltip } from './Tooltip';

afterEach(() => vi.useRealTimers());

describe('ConfirmPopover', () => {
  it('runs onClose before the action, and offers Cancel', () => {
    const order: string[] = [];
    render(
      <ConfirmPopover
        anchor={{ x: 500, y: 300, yBottom: 320 }}
        title="Delete book?"
        detail="Its trades stay."
        confirmLabel="Delete"
        confirmColor="var(--color-negative)"
        onConfirm={() => order.push('confirm')}
        onClose={() => order.push('close')}
      />,
    );
    expect(screen.getByText('Its trades stay.')).toBeTruthy();
    fireEvent.click(screen.getByText('Delete'));
    expect(order).toEqual(['close', 'confirm']);
    fireEvent.click(screen.getByText('Cancel'));
    expect(order).toEqual(['close', 'confirm', 'close']);
  });

  it('shows a list of actions in place of the one confirm button', () => {
    const picked = vi.fn();
    render(
      <ConfirmPopover
        anchor={{ x: 500, y: 300, yBottom: 320 }}
        title="Roll?"
        onClose={() => {}}
        actions={[
          { label: 'Roll out', color: '#8b5cf6', onConfirm: () => picked('out') },
          { label: 'Close', color: '#ef4444', onConfirm: () => picked('close') },
        ]}
      />,
    );
    fireEvent.click(screen.getByText('Roll out'));
    expect(picked).toHaveBeenCalledWith('out');
  });

  it('closes on a mouse-down outside the box only', () => {
    const onClose = vi.fn();
    render(
      <div>
        <span>elsewhere</span>
        <ConfirmPopover anchor={{ x: 500, y: 300, yBottom: 320 }} title="Sure?" onClose={onClose}>
          <b>custom body</b>
        </ConfirmPopover>
      </div>,
    );
    fireEvent.mouseDown(screen.getByText('custom body'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText('elsewhere'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('opens below an anchor at the very top of the window, drawn on the body', () => {
    render(<ConfirmPopover anchor={{ x: 1020, y: 2, yBottom: 22 }} title="Top" onClose={() => {}} />);
    const box = screen.getByRole('dialog');
    expect(box.parentElement).toBe(document.body);
    expect(box.dataset.side).toBe('below');
    expect(box.style.top).toBe('30px');
    // jsdom's window is 1024 wide: the 230 px box stays 10 px inside its right edge.
    expect(box.style.left).toBe(`${1024 - 230 - 10}px`);
  });
});

describe('Tooltip', () => {
  function Target({ text }: { text: string }) {
    return (
      <button type="button" {...useTooltip(text)}>
        target
      </button>
    );
  }

  it('shows after 700 ms of hover and hides on leave; a quick pass shows nothing', () => {
    vi.useFakeTimers();
    render(
      <TooltipProvider>
        <Target text={'Line one\nLine two'} />
      </TooltipProvider>,
    );
    const target = screen.getByText('target');
    fireEvent.mouseEnter(target, { clientX: 100, clientY: 100 });
    act(() => vi.advanceTimersByTime(699));
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('tooltip').textContent).toBe('Line one\nLine two');
    fireEvent.mouseLeave(target);
    expect(screen.queryByRole('tooltip')).toBeNull();

    fireEvent.mouseEnter(target, { clientX: 100, clientY: 100 });
    act(() => vi.advanceTimersByTime(300));
    fireEvent.mouseLeave(target);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('shows the latest text given', () => {
    vi.useFakeTimers();
    const { rerender } = render(
      <TooltipProvider>
        <Target text="old" />
      </TooltipProvider>,
    );
    rerender(
      <TooltipProvider>
        <Target text="new" />
      </TooltipProvider>,
    );
    fireEvent.focus(screen.getByText('target'));
    act(() => vi.advanceTimersByTime(700));
    expect(screen.getByRole('tooltip').textContent).toBe('new');
  });
});

describe('DateRangeCalendar', () => {
  const day = (d: string) => document.querySelector(`[data-date="${d}"]`) as HTMLElement;

  it('applies a range chosen end first, with presses on mouse-down', () => {
    const onApply = vi.fn();
    render(<DateRangeCalendar initialFrom="2024-05-03" initialTo="2024-05-04" onApply={onApply} onClear={() => {}} />);
    expect(screen.getByText('May 2024')).toBeTruthy();
    fireEvent.mouseDown(day('2024-05-20'));
    const apply = screen.getByText('Apply') as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.mouseDown(day('2024-05-10'));
    expect(apply.disabled).toBe(false);
    fireEvent.mouseDown(apply);
    expect(onApply).toHaveBeenCalledWith('2024-05-10', '2024-05-20');
  });

  it('steps months across a year and clears', () => {
    const onClear = vi.fn();
    render(<DateRangeCalendar initialFrom="2024-01-15" initialTo="2024-01-20" onApply={() => {}} onClear={onClear} />);
    fireEvent.mouseDown(screen.getByLabelText('Previous month'));
    expect(screen.getByText('December 2023')).toBeTruthy();
    fireEvent.mouseDown(screen.getByText('Clear'));
    expect(onClear).toHaveBeenCalledTimes(1);
    expect((screen.getByText('Apply') as HTMLButtonElement).disabled).toBe(true);
  });

  it('keeps the focus where it was', () => {
    render(
      <>
        <input aria-label="search" />
        <DateRangeCalendar onApply={() => {}} onClear={() => {}} />
      </>,
    );
    const input = screen.getByLabelText('search');
    input.focus();
    const first = document.querySelector('[data-date]') as HTMLElement;
    const notPrevented = fireEvent.mouseDown(first);
    expect(notPrevented).toBe(false);
    expect(document.activeElement).toBe(input);
  });
});
