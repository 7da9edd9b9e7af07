// How the harness starts a sidecar when the port it found free is taken before the sidecar binds
// it: an answer on that port from another server is not taken for the sidecar's own.

import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { freePort, startSidecar, type Sidecar } from './harness/sidecar';

let squatter: http.Server;
let sidecar: Sidecar | undefined;

beforeAll(async () => {
  // Another server on the port, answering every request as a sidecar with another key would.
  squatter = http.createServer((_req, res) => res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"detail":"Invalid or missing API key"}'));
  await new Promise<void>((resolve) => squatter.listen(0, '127.0.0.1', resolve));
});

afterAll(async () => {
  await sidecar?.stop();
  await new Promise((resolve) => squatter.close(resolve));
});

it('starts again on another port and answers to its own key', async () => {
  const taken = (squatter.address() as AddressInfo).port;
  const handed: number[] = [];
  sidecar = await startSidecar({
    apiKey: 'port-race-key',
    ports: async () => {
      const port = handed.length === 0 ? taken : await freePort();
      handed.push(port);
      return port;
    },
  });
  expect(handed[0]).toBe(taken);
  expect(sidecar.port).not.toBe(taken);
  expect(sidecar.port).toBe(handed.at(-1));
  const res = await fetch(`${sidecar.origin}/api/ping`, { headers: { 'X-API-Key': sidecar.apiKey } });
  expect(res.status).toBe(200);
});
