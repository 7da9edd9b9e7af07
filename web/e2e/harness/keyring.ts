// A throwaway Secret Service for a sidecar that must store credentials: a private D-Bus
// session with its own unlocked gnome-keyring (scripts/with-keyring), never the machine's.
// Hand `env` to startSidecar; `stop` ends the session and the keyring with it.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { REPO_DIR } from './paths';

export interface Keyring {
  /** The environment that points a sidecar at this keyring. */
  readonly env: Record<string, string>;
  stop(): Promise<void>;
}

const START_TIMEOUT_MS = 20000;

export function startKeyring(): Promise<Keyring> {
  const script = path.join(REPO_DIR, 'scripts/with-keyring');
  // Its own process group, so that stopping it reaches the whole session.
  const child = spawn(script, ['sh', '-c', 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 86400'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', TMPDIR: process.env.TMPDIR ?? '/tmp' },
  });
  const stop = () =>
    new Promise<void>((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return resolve();
      child.once('exit', () => resolve());
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        resolve();
      }
    });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => {
      void stop();
      reject(new Error('the private keyring did not start'));
    }, START_TIMEOUT_MS);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the private keyring ended at start (${code})`));
    });
    child.stdout.on('data', (chunk: Buffer) => {
      text += chunk.toString('utf8');
      const line = text.split('\n')[0] ?? '';
      if (!text.includes('\n') || line === '') return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({ env: { DBUS_SESSION_BUS_ADDRESS: line.trim() }, stop });
    });
  });
}
