import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

// The built page (page/dist) in a real headless Chromium, with the mock bridge
// injected before the page's scripts. Each file starts its own browser and server.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['tests/browser/**/*.test.ts'],
      environment: 'node',
      testTimeout: 60_000,
      hookTimeout: 120_000,
      maxWorkers: 3,
    },
  }),
);
