import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    // The shell embeds dist/ at build time; keep the report of sizes it prints.
    reportCompressedSize: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // A zone east of UTC, so that date code which slips into UTC shows up as a wrong day.
    env: { TZ: 'Asia/Tokyo' },
    setupFiles: ['src/test/setup.ts'],
    // The first test of a file pays for its lazily loaded modules; on a loaded two-core machine
    // that alone can pass the 5 s default.
    testTimeout: 20000,
    // One worker a core: Vitest's default leaves one out for itself, which on 2 cores runs
    // the files one at a time (199 s against 139 s with two).
    maxWorkers: availableParallelism(),
    restoreMocks: true,
    unstubGlobals: true,
  },
});
