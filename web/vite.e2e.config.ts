import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { mergeConfig, type Plugin } from 'vite';
import base from './vite.config.ts';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The test-only pages take the place of the application's empty list of extra routes. */
function testPages(): Plugin {
  const routes = path.join(here, 'src/app/shell/extraRoutes.ts');
  const replacement = path.join(here, 'e2e/page/extraRoutes.tsx');
  return {
    name: 'tamsel-e2e-pages',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer || !source.endsWith('extraRoutes')) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved?.id === routes ? replacement : null;
    },
  };
}

// The build the end-to-end run serves: the application plus its test-only pages, in its own
// folder so that those pages never reach dist/, which the desktop program embeds.
export default mergeConfig(base, {
  plugins: [testPages()],
  build: { outDir: 'dist-e2e', emptyOutDir: true, reportCompressedSize: false },
});
