import { defineConfig } from 'vitest/config';

// Unit tests cover the page's pure modules only; they run in Node without a DOM.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/**/*.test.ts'],
  },
});
