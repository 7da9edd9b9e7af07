import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// End-to-end: the built page in headless Chromium against a real sidecar. `npm run e2e`.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    setupFiles: ['e2e/setup.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    testTimeout: 60000,
    hookTimeout: 60000,
    // One browser and one sidecar per file; files run side by side.
    pool: 'forks',
    // Each file drives a Chromium and a sanitizer build of the sidecar: one file per core
    // overloads the machine until the pages miss their waits, so half as many run at once.
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    // A browser on a small machine is slower than the one-second default.
    expect: { poll: { timeout: 10000 } },
  },
});
