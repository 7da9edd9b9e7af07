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

function freePort(): Promise<number> {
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

async function waitUntilListening(origin: string, child: ChildProcess, logFile: string): Promise<void> {
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`orvell-api ended at start (${child.exitCode ?? child.signalCode}):\n${tail(logFile)}`);
    }
    try {
      // Any answer, 401 included, means it serves.
      await fetch(`${origin}/api/ping`, { signal: AbortSignal.timeout(1000) });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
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

export async function startSidecar(options: SidecarOptions = {}): Promise<Sidecar> {
  const binary = sidecarBinary();
  if (!fs.existsSync(binary)) {
    throw new Error(`orvell-api not found at ${binary}: build it (make test does) or set ORVELL_API_BIN`);
  }
  const dataDir = options.dataDir ?? makeTempDir('data');
  const home = path.join(dataDir, '.home');
  fs.mkdirSync(home, { recursive: true });
  const logFile = path.join(dataDir, 'orvell-api.out');
  const port = await freePort();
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

  const out = fs.openSync(logFile, 'a');
  const child = spawn(binary, ['--port', String(port), '--host', '127.0.0.1'], {
    env,
    stdio: ['ignore', out, out],
  });
  fs.closeSync(out);
  const origin = `http://127.0.0.1:${port}`;
  try {
    await waitUntilListening(origin, child, logFile);
  } catch (err) {
    child.kill('SIGKILL');
    throw err;
  }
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
