import { basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { pages } from './pages';

const root = fileURLToPath(new URL('.', import.meta.url));

// A multi-page build: every page of the page set becomes an HTML entry at the same relative path in the output,
// with its scripts under assets/. Relative asset addresses keep the pages valid at any origin the shell serves.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    rollupOptions: {
      input: Object.fromEntries(pages.map((page) => [basename(page, '.html'), resolve(root, page)])),
    },
  },
  server: { port: 5173, strictPort: true },
  test: { environment: 'jsdom' },
});
