// Debian's Chromium, headless, driven by playwright-core, with a fresh profile
// per launch and none of the browser's own network traffic.
import { chromium } from 'playwright-core';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const chromiumPath = process.env.VELM_CHROMIUM ?? '/usr/bin/chromium';

const quietFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * @typedef {object} Browser
 * @property {import('playwright-core').BrowserContext} context
 * @property {() => Promise<void>} close also removes the profile
 */

/**
 * @param {{ width: number, height: number }} [viewport] the window's inner size
 * @returns {Promise<Browser>}
 */
export async function launchBrowser(viewport = { width: 560, height: 760 }) {
  const profile = await mkdtemp(join(tmpdir(), 'velm-page-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: quietFlags,
    viewport,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
