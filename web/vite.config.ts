import { basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin, Rolldown } from 'vite';
import { configDefaults, defineConfig } from 'vitest/config';
import { ownAssets } from './build-assets/plugin.ts';
import { pages } from './pages.ts';

const root = fileURLToPath(new URL('.', import.meta.url));

// The main page's shared chunks, by role: the UI framework, the shell's script interface and the module-preloading
// script. The entry module imports them in that page's order and preloads them beside itself. The services are not
// gathered into one chunk: each goes with the first module that needs it, so a page or a screen loaded later brings
// its own services, and a small page (the overlays) does not load all of them for one helper.
const chunkGroups = [
  { name: 'vorda-bundle', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/ },
  { name: 'orvel', test: /[\\/]src[\\/]orvel[\\/][^\\/]+\.ts$/ },
  { name: 'modulepreload-polyfill', test: /[\\/]src[\\/]bootstrap[\\/]modulePreload\.ts$/ },
];

// The main page's entry imports the application module dynamically, once its own chunks have run. The page hints
// that module and the chunks it imports beside the entry's, so they are fetched while the entry's chunks evaluate
// rather than after; they still run in the entry's order.
const APPLICATION_MODULE = /[\\/]src[\\/]app[\\/]index\.web\.tsx$/;

function staticClosure(bundle: Rolldown.OutputBundle, from: Rolldown.OutputChunk): Set<string> {
  const seen = new Set<string>();
  const visit = (fileName: string) => {
    if (seen.has(fileName)) return;
    seen.add(fileName);
    const chunk = bundle[fileName];
    if (chunk?.type === 'chunk') chunk.imports.forEach(visit);
  };
  visit(from.fileName);
  return seen;
}

function preloadApplicationModule(): Plugin {
  return {
    name: 'tovanta-preload-application-module',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, { bundle, chunk }) {
        if (!bundle || chunk?.name !== 'main') return [];
        const app = Object.values(bundle).find(
          (output): output is Rolldown.OutputChunk =>
            output.type === 'chunk' && APPLICATION_MODULE.test(output.facadeModuleId ?? ''),
        );
        if (!app) return [];
        const entry = staticClosure(bundle, chunk);
        return [...staticClosure(bundle, app)]
          .filter((fileName) => !entry.has(fileName))
          .map((fileName) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `./${fileName}` },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

// The layers of plain TypeScript below the screens: their tests run in Node.
const plainLayers = ['services', 'screenshare', 'browser', 'orvel', 'i18n', 'theme'].map(
  (layer) => `src/${layer}/**/*.test.ts`,
);

// The main page's entry module is "main"; every other page's is named after the page.
const entryName = (page: string) => (page === 'index.html' ? 'main' : basename(page, '.html'));

// A multi-page build: every page of the page set becomes an HTML entry at the same relative path in the output,
// with its scripts under assets/. Relative asset addresses keep the pages valid at any origin the shell serves.
// The target is the engine of the shell's web view (Chromium 102 in Qt 6.4 WebEngine).
// The build's own date, shown in the settings' about tab; a release build may stamp its own.
process.env.VORDA_APP_BUILD_DATE ??= new Date().toISOString().slice(0, 10);

export default defineConfig({
  base: './',
  envPrefix: ['VORDA_APP_', 'PAKR_'],
  plugins: [react(), ownAssets(), preloadApplicationModule()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    target: 'chrome102',
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: Object.fromEntries(pages.map((page) => [entryName(page), resolve(root, page)])),
      output: {
        codeSplitting: { groups: chunkGroups },
      },
    },
  },
  server: { port: 5173, strictPort: true },
  // Worker threads start faster than the default child processes (a fifth off the suite's time here). The plain
  // TypeScript layers are tested without a DOM: a jsdom window for each test file was most of their CPU. A test file
  // there that needs one says so in its first line ("// @vitest-environment jsdom").
  test: {
    pool: 'threads',
    // The page loads a language's texts when it needs them; tests start with both.
    setupFiles: ['src/testing/dictionaries.setup.ts'],
    projects: [
      {
        extends: true,
        test: { name: 'page', environment: 'jsdom', exclude: [...configDefaults.exclude, ...plainLayers] },
      },
      { extends: true, test: { name: 'plain', environment: 'node', include: plainLayers } },
    ],
  },
});
