import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeFetch, jsonResponse } from '../../test/fakeFetch';
import { installFakeHost } from '../../test/fakeHost';
import { UpdateBanner } from './UpdateBanner';
import { SKIPPED_VERSION_KEY, checkForUpdates, isNewerVersion } from './updateCheck';

const FEED = 'http://127.0.0.1:9/releases/latest';
const RELEASE = {
  tag_name: 'v1.0.13',
  html_url: 'https://tamsel.app/releases/1.0.13',
  body: 'Fixes',
  published_at: '2025-02-01T00:00:00Z',
};

/** The shell reports `version`; the feed answers `answer` (a release or a status). */
function setUp(version: string | Error, answer: unknown = RELEASE) {
  const host = installFakeHost('main');
  vi.mocked(host.host.invoke).mockImplementation(async (command: string) => {
    if (command !== 'plugin:app|version') return null;
    if (version instanceof Error) throw version;
    return version;
  });
  const fetch = installFakeFetch(() => (typeof answer === 'number' ? new Response('', { status: answer }) : jsonResponse(answer)));
  return { ...host, ...fetch };
}

describe('version comparison', () => {
  it.each([
    ['1.0.13', '1.0.9', true],
    ['1.0.9', '1.0.13', false],
    ['1.0.9', '1.0.9', false],
    ['1.1.0-beta', '1.1.0', false],
    ['2', '1.9.9', true],
    ['1.0', '1.0.0', false],
    ['1.0.x', '1.0.0', false],
    ['1.0.0.5', '1.0.0', false],
  ])('%s against %s: newer %s', (latest, current, newer) => {
    expect(isNewerVersion(latest, current)).toBe(newer);
  });
});

describe('checkForUpdates', () => {
  it('reads the feed without the key, drops the "v", and compares with the shell’s version', async () => {
    const { requests } = setUp('1.0.9');
    await expect(checkForUpdates({ feedUrl: FEED })).resolves.toEqual({
      currentVersion: '1.0.9',
      latestVersion: '1.0.13',
      releaseUrl: 'https://tamsel.app/releases/1.0.13',
      releaseNotes: 'Fixes',
      publishedAt: '2025-02-01T00:00:00Z',
      hasUpdate: true,
    });
    expect(requests).toHaveLength(1);
    expect(requests[0]?.url).toBe(FEED);
    expect(requests[0]?.headers).toEqual({ accept: 'application/json' });
  });

  it('fails with the status of a refused answer', async () => {
    setUp('1.0.9', 503);
    await expect(checkForUpdates({ feedUrl: FEED })).rejects.toThrow('Update check failed: 503');
  });

  it('takes 0.0.0 when the shell cannot tell its version', async () => {
    setUp(new Error('no shell'));
    const result = await checkForUpdates({ feedUrl: FEED });
    expect(result.currentVersion).toBe('0.0.0');
    expect(result.hasUpdate).toBe(true);
  });

  it('offers only a web page to open', async () => {
    setUp('1.0.9', { ...RELEASE, html_url: 'file:///etc/passwd' });
    expect((await checkForUpdates({ feedUrl: FEED })).releaseUrl).toBe('');
  });

  it('a feed without a version is a failed check', async () => {
    setUp('1.0.9', { html_url: RELEASE.html_url });
    await expect(checkForUpdates({ feedUrl: FEED })).rejects.toThrow('The release feed sent no version');
  });
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe('update banner', () => {
  it('shows a newer release at start; Download opens its page through the shell', async () => {
    const { host } = setUp('1.0.9');
    render(<UpdateBanner />);
    await settle();
    expect(screen.getByText('Tamsel 1.0.13 is available.')).toBeTruthy();
    expect(screen.getByText("You're on 1.0.9.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Download release' }));
    expect(host.invoke).toHaveBeenCalledWith('open_url', { url: RELEASE.html_url });
  });

  it.each(['Later', 'Dismiss'])('"%s" hides it until the next check', async (button) => {
    const { deliver } = setUp('1.0.9');
    render(<UpdateBanner />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(screen.queryByText('Tamsel 1.0.13 is available.')).toBeNull();
    expect(localStorage.getItem(SKIPPED_VERSION_KEY)).toBeNull();
    act(() => deliver('menu-check-updates', null));
    await settle();
    expect(screen.getByText('Tamsel 1.0.13 is available.')).toBeTruthy();
  });

  it('a skipped version stays hidden at start, and the menu check shows it again', async () => {
    const { deliver } = setUp('1.0.9');
    const first = render(<UpdateBanner />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Skip this version' }));
    expect(localStorage.getItem(SKIPPED_VERSION_KEY)).toBe('1.0.13');
    first.unmount();

    render(<UpdateBanner />);
    await settle();
    expect(screen.queryByText('Tamsel 1.0.13 is available.')).toBeNull();
    act(() => deliver('menu-check-updates', null));
    await settle();
    expect(screen.getByText('Tamsel 1.0.13 is available.')).toBeTruthy();
  });

  it('the menu check says so when there is no update', async () => {
    const { deliver } = setUp('1.0.9', { ...RELEASE, tag_name: 'v1.0.9' });
    render(<UpdateBanner />);
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    act(() => deliver('menu-check-updates', null));
    await settle();
    expect(screen.getByText('No updates.')).toBeTruthy();
    expect(screen.getByText("You're on the latest version (1.0.9).")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('No updates.')).toBeNull();
  });

  it('a failed start-up check is only logged; a failed menu check shows its error until OK', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { deliver } = setUp('1.0.9', 502);
    render(<UpdateBanner />);
    await settle();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(warn).toHaveBeenCalled();
    act(() => deliver('menu-check-updates', null));
    await settle();
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain('Update Check Failed');
    expect(dialog.textContent).toContain('Update check failed: 502');
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});
