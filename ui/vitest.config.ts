import { defineConfig } from 'vitest/config';

// Unit tests cover the page's pure modules only; they run in Node without a DOM.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/**/*.test.ts'],
    // The grid's stylesheet is read as text by a test that checks the row height it draws.
    css: { include: [/results\/grid\.css/] },
  },
});
