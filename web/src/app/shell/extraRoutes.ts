import type { ComponentType } from 'react';

export interface ExtraRoute {
  path: string;
  /** The name of the page's error boundary. */
  name: string;
  page: ComponentType;
}

/**
 * Pages beyond the desk's own. The application's build has none; the end-to-end build
 * (vite.e2e.config.ts) puts its test-only pages in place of this module.
 */
export const EXTRA_ROUTES: readonly ExtraRoute[] = [];
