// Stand-ins for the outside services (brokers, market data, the release feed): a plain HTTP
// server per test on 127.0.0.1:0 that answers from the test's own handler and records every
// request. The sidecar reaches one through its base-URL variables (TASTYTRADE_BASE_URL, ...),
// the page through the harness (see `releaseFeed` of the app). The e2e setup closes every
// stub a test opened.

import http from 'node:http';
import type { AddressInfo } from 'node:net';

export interface StubRequest {
  method: string;
  /** The path with its query. */
  url: string;
  headers: http.IncomingHttpHeaders;
  body: string;
}

export interface StubAnswer {
  status?: number;
  /** A JSON value, or text as it is. */
  body?: unknown;
  headers?: Record<string, string>;
}

export type StubHandler = (req: StubRequest) => StubAnswer | Promise<StubAnswer>;

export interface Stub {
  readonly origin: string;
  readonly port: number;
  readonly requests: StubRequest[];
  /** Replaces the handler for the requests from now on. */
  answer(handler: StubHandler): void;
  close(): Promise<void>;
}

export const openStubs = new Set<Stub>();

function send(res: http.ServerResponse, answer: StubAnswer): void {
  const text = typeof answer.body === 'string' ? answer.body : answer.body === undefined ? '' : JSON.stringify(answer.body);
  const type = typeof answer.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json';
  // The page reads some services itself (the release feed), from its own origin.
  res.writeHead(answer.status ?? 200, { 'Content-Type': type, 'Access-Control-Allow-Origin': '*', ...answer.headers });
  res.end(text);
}

export async function startStub(handler: StubHandler): Promise<Stub> {
  let current = handler;
  const requests: StubRequest[] = [];
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const request: StubRequest = { method: req.method ?? 'GET', url: req.url ?? '/', headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
      requests.push(request);
      Promise.resolve()
        .then(() => current(request))
        .then(
          (answer) => send(res, answer),
          (err: unknown) => send(res, { status: 500, body: { error: String(err) } }),
        )
        .catch(() => {});
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  const stub: Stub = {
    origin: `http://127.0.0.1:${port}`,
    port,
    requests,
    answer(next) {
      current = next;
    },
    close() {
      openStubs.delete(stub);
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  openStubs.add(stub);
  return stub;
}

/** Waits `ms` before answering: an outside service that is slow to fail. */
export function after(ms: number, answer: StubAnswer): StubHandler {
  return () => new Promise((resolve) => setTimeout(() => resolve(answer), ms));
}
