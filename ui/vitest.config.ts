import { defineConfig } from 'vitest/config';

// Unit tests cover the page's pure modules only; they run in Node without a DOM.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/**/*.test.ts'],
    // The suite runs beside the rest of CTest on a busy machine: a slow import is not a failure.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // The grid's stylesheet is read as text by a test that checks the row height it draws.
    css: { include: [/results\/grid\.css/] },
  },
});
