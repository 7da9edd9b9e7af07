import { describe, expect, it, vi } from 'vitest';
import { emit, hasHost, invoke, isPopoutWindow, listen, windowLabel } from './host';
import { installFakeHost } from './test/fakeHost';

describe('without a desktop shell', () => {
  it('runs as the main window whose commands fail clearly and whose events do nothing', async () => {
    expect(hasHost()).toBe(false);
    expect(windowLabel()).toBe('main');
    expect(isPopoutWindow()).toBe(false);
    await expect(invoke('open_url', { url: 'https://example.invalid' })).rejects.toThrow(
      'Desktop shell not available (command "open_url")',
    );
    const unlisten = listen('menu-navigate', () => {});
    expect(() => unlisten()).not.toThrow();
    expect(() => emit('sidebar-sync', {})).not.toThrow();
  });
});

describe('with a desktop shell', () => {
  it('reads the window label, and falls back to "main" when reading it fails', () => {
    installFakeHost('popout-radar');
    expect([windowLabel(), isPopoutWindow()]).toEqual(['popout-radar', true]);
    window.__TAMSEL_HOST__ = {
      get label(): string {
        throw new Error('no label');
      },
      invoke: async () => null,
      listen: () => () => {},
      emit: () => {},
    };
    expect(windowLabel()).toBe('main');
  });

  it('unlistens also when asked before the shell has handed back its unlisten function', async () => {
    const { deliver, listenerCount } = installFakeHost();
    const handler = vi.fn();
    const unlisten = listen('popouts-changed', handler);
    unlisten(); // before the promise of the fake shell has resolved
    deliver('popouts-changed', null);
    expect(handler).not.toHaveBeenCalled();
    await Promise.resolve();
    await Promise.resolve();
    expect(listenerCount('popouts-changed')).toBe(0);
  });

  it('passes commands and their failures through', async () => {
    const { host } = installFakeHost();
    vi.mocked(host.invoke).mockRejectedValueOnce(new Error('window not found'));
    await expect(invoke('open_popout', { label: 'popout-help' })).rejects.toThrow('window not found');
    expect(host.invoke).toHaveBeenCalledWith('open_popout', { label: 'popout-help' });
  });

  it('swallows a failing emit', async () => {
    installFakeHost();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.__TAMSEL_HOST__!.emit = () => Promise.reject(new Error('bus closed'));
    expect(() => emit('sidebar-sync', {})).not.toThrow();
    await Promise.resolve();
    await Promise.resolve();
    expect(warn).toHaveBeenCalled();
  });
});
