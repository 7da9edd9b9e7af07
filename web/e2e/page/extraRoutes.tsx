// The test-only pages of the end-to-end build (vite.e2e.config.ts puts this module in place
// of the application's empty src/app/shell/extraRoutes.ts).

import type { ExtraRoute } from '../../src/app/shell/extraRoutes';
import { lazyPage } from '../../src/app/shell/lazyPage';

export const EXIT_SIGNALS_PATH = '/e2e/exit-signals';

export const EXTRA_ROUTES: readonly ExtraRoute[] = [
  { path: EXIT_SIGNALS_PATH, name: 'Exit signals', page: lazyPage(() => import('./ExitSignalsPage')) },
];
