import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The page API as one classic script that the shell injects into its pages (web/src/orvel/api/inject.ts); built
// on its own, apart from the pages, into the folder given with --outDir.
export default defineConfig({
  build: {
    target: 'chrome102',
    emptyOutDir: true,
    minify: false,
    copyPublicDir: false,
    lib: {
      entry: fileURLToPath(new URL('./src/orvel/api/inject.ts', import.meta.url)),
      formats: ['iife'],
      name: 'orvelPageApi',
      fileName: () => 'orvel_page_api.js',
    },
  },
});
