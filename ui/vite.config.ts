import { defineConfig } from 'vite';

// The page is served by the desktop shell from its own URL scheme, so every
// asset is addressed from the root ("/assets/..."). The output folder is the
// CLI's `--outDir` (the CMake build passes one); `dist` otherwise.
export default defineConfig({
  base: '/',
  publicDir: false,
  clearScreen: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    // One page script: no preload polyfill, no inlined fonts or images.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
    reportCompressedSize: false,
  },
  worker: {
    // The editor's background worker is a module worker of its own,
    // emitted as "assets/editor.worker-<hash>.js".
    format: 'es',
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
