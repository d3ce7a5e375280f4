// One browser and one server of the built page per test file; a fresh page
// (tab) with its own mock bridge per test. The build names its page folder in
// VELM_PAGE_DIST; the debug preset's folder serves when it doesn't.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import type { MockOptions } from '../../src/mock/mockBridge';
import { launchBrowser, type Browser } from './browser.mjs';
import { mockInitScript } from './mockScript.mjs';
import { startStaticServer, type StaticServer } from './staticServer.mjs';

export const distDir = process.env.VELM_PAGE_DIST ?? fileURLToPath(new URL('../../../build/debug/page/dist', import.meta.url));
export const artifactsDir = fileURLToPath(new URL('../../../test-artifacts/page', import.meta.url));

export interface PageFixture {
  browser: Browser;
  server: StaticServer;
  open(options: MockOptions, viewport?: { width: number; height: number }): Promise<Page>;
  screenshot(page: Page, name: string): Promise<void>;
  close(): Promise<void>;
}

export async function startPageFixture(headers: Record<string, string> = {}): Promise<PageFixture> {
  if (!existsSync(`${distDir}/index.html`)) {
    throw new Error(`${distDir}/index.html is missing: build the page first (cmake --build --preset debug --target velm_page)`);
  }
  const server = await startStaticServer(distDir, headers);
  const browser = await launchBrowser();
  await mkdir(artifactsDir, { recursive: true });
  return {
    browser,
    server,
    async open(options, viewport) {
      const page = await browser.context.newPage();
      if (viewport) await page.setViewportSize(viewport);
      await page.addInitScript({ content: await mockInitScript(options) });
      await page.goto(`${server.origin}/index.html`);
      return page;
    },
    async screenshot(page, name) {
      const path = `${artifactsDir}/${name}.png`;
      await page.screenshot({ path });
      console.log(`screenshot: ${path}`);
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}
