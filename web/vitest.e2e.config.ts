import { defineConfig } from 'vitest/config';

// End-to-end: the built page in headless Chromium against a real sidecar. `npm run e2e`.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    setupFiles: ['e2e/setup.ts'],
    testTimeout: 60000,
    hookTimeout: 60000,
    // One browser and one sidecar per file; files run side by side.
    pool: 'forks',
    // A browser on a small machine is slower than the one-second default.
    expect: { poll: { timeout: 10000 } },
  },
});
