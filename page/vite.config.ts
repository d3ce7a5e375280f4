import { defineConfig } from 'vite';
import { pageDefines } from './build-constants.ts';

// The finished page is exactly index.html, one script and one stylesheet under
// /assets/ (absolute paths), which the shell embeds and serves under a policy
// that allows no inline script and no network.
export default defineConfig({
  base: '/',
  publicDir: false,
  define: pageDefines(),
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
  },
  server: { host: '127.0.0.1', strictPort: false },
});
