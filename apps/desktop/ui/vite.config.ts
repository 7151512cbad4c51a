import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

// Every window loads index.html from the shell's own scheme; asset paths stay absolute under /assets/.
export default defineConfig({
  plugins: [preact({ devToolsEnabled: false, prefreshEnabled: false })],
  base: '/',
  build: {
    target: 'es2020',
    assetsDir: 'assets',
    // Images and fonts stay separate files: the content policy serves them from the scheme either way,
    // and packing keeps each file once.
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        // The UI library in a module of its own, preloaded by the page beside the entry module.
        manualChunks: (id) => (/[\\/]node_modules[\\/]preact[\\/]/.test(id) ? 'preact' : undefined),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    setupFiles: ['src/test_setup.ts'],
  },
});
