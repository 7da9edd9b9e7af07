// Every test starts from an empty page: no views, no storage, no shell, no globals. Files of
// plain rules run without a DOM (`@vitest-environment node`), so the page's half of the reset
// loads only where there is a page.
import { afterEach } from 'vitest';
import { resetPollingCacheForTests } from '../api/polling';

afterEach(() => {
  resetPollingCacheForTests();
});

if (typeof window !== 'undefined') await import('./pageSetup');
