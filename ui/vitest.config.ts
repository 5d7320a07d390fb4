import { defineConfig } from 'vitest/config';

// Unit tests run in Node without a DOM; a file that draws the page's views asks for jsdom
// (`// @vitest-environment jsdom`).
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
