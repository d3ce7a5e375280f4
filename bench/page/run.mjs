// The built page's weight (script and stylesheet, compressed) and its time
// from navigation to the first rendered row with a 200-app catalogue, against
// a static HTML page of the same rows, both in one headless Chromium run.
import { cp, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { launchBrowser } from '../../page/tests/support/browser.mjs';
import { mockInitScript } from '../../page/tests/support/mockScript.mjs';
import { startStaticServer } from '../../page/tests/support/staticServer.mjs';

// The page a build made (bench/run-page names it), else the debug preset's.
const distDir = process.env.VELM_PAGE_DIST ?? fileURLToPath(new URL('../../build/debug/page/dist', import.meta.url));
const sizeGoalBytes = 20 * 1024;
const ratioGoal = 1.2;
const appCount = 200;
const rounds = 25;

/** @param {number} n */
function sampleRow(n) {
  const states = ['notInstalled', 'upToDate', 'updateAvailable'];
  const state = states[n % 3];
  const versionName = `${1 + (n % 4)}.${n % 10}.${n % 7}`;
  return {
    app: {
      id: `app-${n}`,
      name: `quor App ${n}`,
      channel: n % 5 === 0 ? 'beta' : 'stable',
      summary: `What app number ${n} does, in a few words`,
      page: `https://quor.example/app-${n}`,
      release: {
        versionName,
        url: `https://quor.example/app-${n}/setup.exe`,
        sha256: '0'.repeat(64),
        size: 1_000_000 + n * 12_345,
        date: '2026-10-14',
        notes: `- Change ${n}`,
        uninstallName: `quor App ${n}`,
      },
    },
    installed: state === 'notInstalled' ? null : { version: state === 'upToDate' ? versionName : '0.9.0' },
    state,
    canOpen: state !== 'notInstalled',
    canUninstall: state !== 'notInstalled',
  };
}

const view = {
  rows: Array.from({ length: appCount }, (_, n) => sampleRow(n)),
  velmUpdate: null,
  velmVersion: '1.3.0',
  notice: null,
  noticeDetail: null,
};

// Runs before any page script, in both pages alike: marks the first row's name
// as soon as it is in the document, before it is painted, so the browser's
// element timing reports when that text was first painted.
const firstRowProbe = `(() => {
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.identifier === 'first-row') window.__firstRowMs = entry.renderTime || entry.startTime;
    }
  }).observe({ type: 'element', buffered: true });
  const observer = new MutationObserver(() => {
    const name = document.querySelector('article.card .name');
    if (!name) return;
    observer.disconnect();
    name.setAttribute('elementtiming', 'first-row');
  });
  observer.observe(document, { childList: true, subtree: true });
})();`;

async function measureSize() {
  const assets = (await readdir(join(distDir, 'assets'))).filter((name) => /\.(js|css)$/.test(name)).sort();
  let gzipTotal = 0;
  let brotliTotal = 0;
  for (const name of assets) {
    const body = await readFile(join(distDir, 'assets', name));
    const gzip = gzipSync(body, { level: 9 }).length;
    const brotli = brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    gzipTotal += gzip;
    brotliTotal += brotli;
    console.log(`  ${name}: ${body.length} B, ${gzip} B gzip, ${brotli} B brotli`);
  }
  const verdict = gzipTotal < sizeGoalBytes ? 'goal met' : 'GOAL MISSED';
  console.log(`page size: ${gzipTotal} B gzip in all (${brotliTotal} B brotli); goal under ${sizeGoalBytes} B: ${verdict}`);
}

/** @param {number[]} values */
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * @param {import('../../page/tests/support/browser.mjs').Browser['context']} context
 * @param {string} url
 * @param {string} initScript
 */
async function firstRowMs(context, url, initScript) {
  const page = await context.newPage();
  await page.addInitScript({ content: initScript });
  await page.addInitScript({ content: firstRowProbe });
  await page.goto(url);
  await page.waitForFunction(() => /** @type {any} */ (window).__firstRowMs !== undefined);
  const ms = await page.evaluate(() => /** @type {any} */ (window).__firstRowMs);
  await page.close();
  return ms;
}

async function measureFirstRow() {
  const site = await mkdtemp(join(tmpdir(), 'velm-page-bench-'));
  const browser = await launchBrowser();
  let server = null;
  try {
    await cp(distDir, site, { recursive: true });
    server = await startStaticServer(site);
    const initScript = await mockInitScript({ view });

    // The baseline: the page's own rendering of the same rows, saved as plain
    // HTML with the same stylesheet and no script.
    const page = await browser.context.newPage();
    await page.addInitScript({ content: initScript });
    await page.goto(`${server.origin}/index.html`);
    await page.waitForFunction((count) => document.querySelectorAll('article.card').length === count, appCount);
    const staticHtml = await page.evaluate(() => {
      document.querySelectorAll('script').forEach((script) => script.remove());
      return `<!doctype html>\n${document.documentElement.outerHTML}`;
    });
    await page.close();
    await writeFile(join(site, 'static.html'), staticHtml);

    const targets = { page: `${server.origin}/index.html`, static: `${server.origin}/static.html` };
    /** @type {{ page: number[], static: number[] }} */
    const times = { page: [], static: [] };
    for (let round = -1; round < rounds; round++) {
      // Alternate which goes first so neither always runs on a warmer browser.
      const order = round % 2 ? /** @type {const} */ (['page', 'static']) : /** @type {const} */ (['static', 'page']);
      for (const kind of order) {
        const ms = await firstRowMs(browser.context, targets[kind], initScript);
        if (round >= 0) times[kind].push(ms);
      }
    }
    const pageMs = median(times.page);
    const staticMs = median(times.static);
    const ratio = pageMs / staticMs;
    const verdict = ratio <= ratioGoal ? 'goal met' : 'GOAL MISSED';
    console.log(
      `first row with ${appCount} apps (median of ${rounds}): page ${pageMs.toFixed(1)} ms, ` +
        `static HTML ${staticMs.toFixed(1)} ms, ratio ${ratio.toFixed(2)}; goal at most ${ratioGoal}: ${verdict}`,
    );
  } finally {
    await browser.close();
    await server?.close();
    await rm(site, { recursive: true, force: true });
  }
}

await measureSize();
await measureFirstRow();
