// A real orvell-api process on a temporary data folder, on a free loopback port.

import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { sidecarBinary } from './paths';

const READY_TIMEOUT_MS = 30000;
const STOP_TIMEOUT_MS = 5000;

export interface SidecarOptions {
  /** The data folder; a new temporary one when absent. */
  dataDir?: string;
  /** Fixes the key (env `API_KEY`); without it the sidecar makes one and appends it to secrets.env. */
  apiKey?: string;
  /** More environment: credentials, and base URLs of outside services pointing at stubs. */
  env?: Record<string, string>;
  /** Where its ports come from; free loopback ports when absent (a test hands out taken ones). */
  ports?: () => Promise<number>;
}

export interface Sidecar {
  readonly port: number;
  readonly origin: string;
  readonly apiKey: string;
  readonly dataDir: string;
  readonly logFile: string;
  /** The environment given beyond the harness's own (credentials, base URLs of stubs). */
  readonly env: Readonly<Record<string, string>>;
  /** Asks the sidecar to shut down (it checkpoints desk.db), kills it when it does not. */
  stop(): Promise<void>;
}

const tempDirs: string[] = [];

/** A new temporary folder, removed by `removeTempDirs` (kept when TAMSEL_E2E_KEEP is set). */
export function makeTempDir(prefix: string): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tamsel-e2e-${prefix}-`));
  tempDirs.push(dir);
  return dir;
}

export function removeTempDirs(): void {
  if (process.env.TAMSEL_E2E_KEEP) return;
  for (const dir of tempDirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/** The first API_KEY line of secrets.env, where a sidecar without a fixed key keeps the one it made. */
export function keyFromSecretsEnv(dataDir: string): string {
  const file = path.join(dataDir, 'secrets.env');
  if (!fs.existsSync(file)) return '';
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^\s*API_KEY\s*=\s*(.*?)\s*$/.exec(line);
    if (m?.[1]) return m[1].replace(/^["']|["']$/g, '');
  }
  return '';
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', () => resolve()));
}

/** The exit status orvell-api gives when its port is taken (by another process that grabbed it after `freePort`). */
const PORT_IN_USE_STATUS = 3;
const PORT_ATTEMPTS = 5;

class PortTaken extends Error {}

/** The inodes of the loopback TCP sockets listening on `port` (from /proc/net/tcp and tcp6). */
function listenerInodes(port: number): Set<string> {
  const inodes = new Set<string>();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const cols = line.trim().split(/\s+/);
      const [, local = '', , state, , , , , , inode = ''] = cols;
      if (state === '0A' && parseInt(local.split(':')[1] ?? '', 16) === port) inodes.add(inode);
    }
  }
  return inodes;
}

/**
 * Whether the process `pid` holds the socket listening on `port`: an answer on the port may come
 * from another server that took it first, while this one is still failing to bind. Without a
 * readable /proc the answer is taken as its own.
 */
function holdsListener(pid: number, port: number): boolean {
  if (!fs.existsSync('/proc/net/tcp')) return true;
  const inodes = listenerInodes(port);
  let fds: string[];
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  return fds.some((fd) => {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      return m?.[1] !== undefined && inodes.has(m[1]);
    } catch {
      return false;
    }
  });
}

async function waitUntilListening(origin: string, port: number, child: ChildProcess, logFile: string): Promise<void> {
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      if (child.exitCode === PORT_IN_USE_STATUS) throw new PortTaken(`port ${port} was taken`);
      throw new Error(`orvell-api ended at start (${child.exitCode ?? child.signalCode}):\n${tail(logFile)}`);
    }
    try {
      // Any answer, 401 included, means it serves, once the answer is known to be its own.
      await fetch(`${origin}/api/ping`, { signal: AbortSignal.timeout(1000) });
      if (child.pid !== undefined && holdsListener(child.pid, port)) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`orvell-api did not listen within ${READY_TIMEOUT_MS} ms:\n${tail(logFile)}`);
}

function tail(file: string): string {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').slice(-30).join('\n');
  } catch {
    return '(no output)';
  }
}

/**
 * Starts orvell-api on a free port and waits until it serves. A port found free may be taken by
 * another process before the sidecar binds it: then it starts again on another one.
 */
async function spawnListening(
  binary: string,
  env: NodeJS.ProcessEnv,
  logFile: string,
  ports: () => Promise<number>,
): Promise<{ child: ChildProcess; port: number; origin: string }> {
  for (let attempt = 1; ; attempt++) {
    const port = await ports();
    const origin = `http://127.0.0.1:${port}`;
    const out = fs.openSync(logFile, 'a');
    const child = spawn(binary, ['--port', String(port), '--host', '127.0.0.1'], {
      env,
      stdio: ['ignore', out, out],
    });
    fs.closeSync(out);
    try {
      await waitUntilListening(origin, port, child, logFile);
      return { child, port, origin };
    } catch (err) {
      child.kill('SIGKILL');
      if (!(err instanceof PortTaken) || attempt === PORT_ATTEMPTS) throw err;
    }
  }
}

export async function startSidecar(options: SidecarOptions = {}): Promise<Sidecar> {
  const binary = sidecarBinary();
  if (!fs.existsSync(binary)) {
    throw new Error(`orvell-api not found at ${binary}: build it (make test does) or set ORVELL_API_BIN`);
  }
  const dataDir = options.dataDir ?? makeTempDir('data');
  const home = path.join(dataDir, '.home');
  fs.mkdirSync(home, { recursive: true });
  const logFile = path.join(dataDir, 'orvell-api.out');
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    TZ: process.env.TZ ?? 'UTC',
    ORVELL_DATA_DIR: dataDir,
    ORVELL_LOG_DIR: path.join(dataDir, 'logs'),
    // Never the machine's Secret Service: the store falls back to secrets.env.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus',
    // The process is stopped from outside; leak reports at its end are not this run's subject.
    ASAN_OPTIONS: 'detect_leaks=0',
    UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? 'print_stacktrace=1',
  };
  if (options.apiKey !== undefined) env.API_KEY = options.apiKey;
  for (const [name, value] of Object.entries(options.env ?? {})) {
    // No test reaches beyond this machine.
    if (name.endsWith('_BASE_URL') && !/^http:\/\/127\.0\.0\.1[:/]/.test(value)) throw new Error(`${name} must be a stub on 127.0.0.1: ${value}`);
    env[name] = value;
  }

  const { child, port, origin } = await spawnListening(binary, env, logFile, options.ports ?? freePort);
  const apiKey = options.apiKey ?? keyFromSecretsEnv(dataDir);

  return {
    port,
    origin,
    apiKey,
    dataDir,
    logFile,
    env: { ...options.env },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try {
        await fetch(`${origin}/api/shutdown`, { method: 'POST', signal: AbortSignal.timeout(1000) });
      } catch {
        // Killed below.
      }
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited(child);
      clearTimeout(timer);
    },
  };
}
