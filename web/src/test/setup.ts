// Every test starts from an empty page: no views, no storage, no shell, no globals.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetPollingCacheForTests } from '../api/polling';

afterEach(() => {
  cleanup();
  resetPollingCacheForTests();
  localStorage.clear();
  delete window.__TAMSEL_HOST__;
  delete window.__ORVELL_API_PORT__;
  delete window.__ORVELL_API_KEY__;
  delete window.__ORVELL_FIRST_RUN__;
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-density');
});
