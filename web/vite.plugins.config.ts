import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// One plugin's global script (web/src/orvel/api/plugins/entries/<ORVEL_PLUGIN>.ts) as a classic script that the
// shell injects after the page API. It uses the page API's own `core` and `image` from `__ORVEL__`, so calls,
// callbacks and resources share the one transport; without `__ORVEL__` the script does nothing.
const plugin = process.env.ORVEL_PLUGIN ?? '';
if (!/^[A-Za-z]+$/.test(plugin)) throw new Error('ORVEL_PLUGIN names no plugin');

const shared = (id: string) => /(^|\/)(core|image)(\.ts)?$/.test(id) && !id.includes('/plugins/');

export default defineConfig({
  build: {
    target: 'chrome102',
    emptyOutDir: false,
    minify: false,
    copyPublicDir: false,
    lib: {
      entry: fileURLToPath(new URL(`./src/orvel/api/plugins/entries/${plugin}.ts`, import.meta.url)),
      formats: ['iife'],
      name: `orvelPlugin_${plugin}`,
      fileName: () => `orvel_plugin_${plugin}.js`,
    },
    rollupOptions: {
      external: shared,
      output: {
        globals: (id: string) => (/image(\.ts)?$/.test(id) ? '__ORVEL__.image' : '__ORVEL__.core'),
        banner: "if (typeof __ORVEL__ === 'object' && __ORVEL__ !== null) {",
        footer: '}',
      },
    },
  },
});
