import { act, fireEvent, render, screen } from '@testing-library/react';
import { Suspense, type ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../test/fakeHost';
import { installGlobalErrorReporting } from './errorReporting';
import { lazyPage } from './lazyPage';
import { PageErrorBoundary } from './PageErrorBoundary';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  // React and the boundary both report a caught error on the console.
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe('PageErrorBoundary', () => {
  let fail = true;
  function Flaky() {
    if (fail) throw new Error('cannot read positions');
    return <p>positions page</p>;
  }
  afterEach(() => {
    fail = true;
  });

  it('confines a render error to the page, logs it once through the shell, and renders again on Retry', () => {
    const { host } = installFakeHost();
    render(
      <>
        <nav>sidebar</nav>
        <PageErrorBoundary name="Positions">
          <Flaky />
        </PageErrorBoundary>
      </>,
    );
    expect(screen.getByText('Positions failed to render')).toBeTruthy();
    expect(screen.getByText('cannot read positions')).toBeTruthy();
    expect(screen.getByText(/^Error: cannot read positions/).tagName).toBe('PRE');
    expect(screen.getByText('sidebar')).toBeTruthy();
    expect(host.invoke).toHaveBeenCalledTimes(1);
    expect(host.invoke).toHaveBeenCalledWith('log_frontend_error', {
      message: '[Positions] render error: cannot read positions',
      stack: expect.stringContaining('cannot read positions'),
    });
    expect(consoleError).toHaveBeenCalledWith('[Positions] render error:', expect.any(Error));

    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('positions page')).toBeTruthy();
  });

  it('reports a thrown non-error with the component stack', () => {
    const { host } = installFakeHost();
    function Thrower(): never {
      throw 'plain text';
    }
    render(
      <PageErrorBoundary name="Radar">
        <Thrower />
      </PageErrorBoundary>,
    );
    expect(screen.getByText('plain text')).toBeTruthy();
    expect(screen.queryByText(/^Error:/)).toBeNull();
    expect(host.invoke).toHaveBeenCalledWith('log_frontend_error', {
      message: '[Radar] render error: plain text',
      stack: expect.stringContaining('Thrower'),
    });
  });

  it('shows the error also when the shell cannot log it', async () => {
    const { host } = installFakeHost();
    vi.mocked(host.invoke).mockRejectedValue(new Error('no shell log'));
    render(
      <PageErrorBoundary name="Trades">
        <Flaky />
      </PageErrorBoundary>,
    );
    await flush();
    expect(screen.getByText('Trades failed to render')).toBeTruthy();
  });
});

describe('lazyPage', () => {
  function framed(Page: ComponentType) {
    return (
      <PageErrorBoundary name="Help">
        <Suspense fallback={<p>loading</p>}>
          <Page />
        </Suspense>
      </PageErrorBoundary>
    );
  }

  it('a page whose code fails to load shows its boundary once, and loads anew on Retry', async () => {
    installFakeHost();
    const load = vi
      .fn<() => Promise<{ default: ComponentType }>>()
      .mockRejectedValueOnce(new Error('Failed to fetch dynamically imported module'))
      .mockResolvedValue({ default: () => <p>help page</p> });
    const Help = lazyPage(load);
    render(framed(Help));
    expect(screen.getByText('loading')).toBeTruthy();
    await flush();
    expect(screen.getByText('Help failed to render')).toBeTruthy();
    // Not retried by itself.
    await flush();
    expect(load).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await flush();
    expect(screen.getByText('help page')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('loads a page once and shows it at once on a later visit', async () => {
    const load = vi.fn(async () => ({ default: () => <p>help page</p> }));
    const Help = lazyPage(load);
    const { unmount } = render(framed(Help));
    await flush();
    unmount();
    render(framed(Help));
    expect(screen.getByText('help page')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('global error reporting', () => {
  function rejection(reason: unknown): Event {
    const e = new Event('unhandledrejection');
    Object.assign(e, { reason });
    return e;
  }
  const err = new Error('socket closed');

  it.each([
    ['an uncaught error', new ErrorEvent('error', { message: 'Uncaught Error: socket closed', error: err }), 'Uncaught Error: socket closed', err.stack],
    ['an uncaught error without an error object', new ErrorEvent('error', { message: 'Script error.' }), 'Script error.', null],
    ['a rejection with an error', rejection(err), 'Unhandled rejection: socket closed', err.stack],
    ['a rejection with a message object', rejection({ message: 'quota' }), 'Unhandled rejection: quota', null],
    ['a rejection with a text', rejection('timeout'), 'Unhandled rejection: timeout', null],
  ])('logs %s', (_name, event, message, stack) => {
    const { host } = installFakeHost();
    // A stand-in for the window, whose own error events the test runner takes as failures.
    const target = new EventTarget();
    const uninstall = installGlobalErrorReporting(target);
    target.dispatchEvent(event);
    uninstall();
    target.dispatchEvent(event);
    expect(host.invoke).toHaveBeenCalledTimes(1);
    expect(host.invoke).toHaveBeenCalledWith('log_frontend_error', { message, stack });
  });

  it('ignores a failing log without a shell', () => {
    const target = new EventTarget();
    const uninstall = installGlobalErrorReporting(target);
    expect(() => target.dispatchEvent(rejection('x'))).not.toThrow();
    uninstall();
  });
});
