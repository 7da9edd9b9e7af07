// The page's half of the reset after every test (see setup.ts).
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__TAMSEL_HOST__;
  delete window.__ORVELL_API_PORT__;
  delete window.__ORVELL_API_KEY__;
  delete window.__ORVELL_FIRST_RUN__;
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-density');
});
