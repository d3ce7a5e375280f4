// The page under the content security policy the program serves it with:
// it still works, runs no inline script and reaches nothing but its own files.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { pageConstants } from '../../build-constants';
import { doubleClickMs } from '../../src/config';
import { sampleView } from '../../src/mock/sampleCatalog';
import { mockInitScript } from '../support/mockScript.mjs';
import { startPageFixture, type PageFixture } from '../support/pageFixture';

// The program's own policy, as its configuration spells it.
const policy = pageConstants().contentSecurityPolicy;

let fixture: PageFixture;

beforeAll(async () => {
  fixture = await startPageFixture({ 'content-security-policy': policy });
});

afterAll(async () => {
  await fixture?.close();
});

test('the page works under its policy and requests only its own files', async () => {
  const requested: string[] = [];
  const errors: string[] = [];
  const page = await fixture.browser.context.newPage();
  page.on('request', (request) => requested.push(request.url()));
  // The browser asks for a favicon by itself; the page has none and never asks.
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico')) errors.push(message.text());
  });
  await page.addInitScript({ content: await mockInitScript({ view: sampleView() }) });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      ((window as { __violations?: string[] }).__violations ??= []).push(event.violatedDirective);
    });
  });
  fixture.server.requests.length = 0;
  await page.goto(`${fixture.server.origin}/index.html`);
  await page.locator('article.card').first().waitFor();

  // Use it: a menu, a dialog, a progress bar (inline styles), the refresh button.
  await page.locator('article.card').first().click({ button: 'right' });
  await page.locator('.ctxmenu').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('article.card').first().click();
  await page.locator('.dialog').waitFor();
  // Long enough after the click that opened it not to be its second half.
  await page.waitForTimeout(doubleClickMs);
  await page.mouse.click(5, 5);
  await page.locator('.dialog').waitFor({ state: 'detached' });
  await page.evaluate(() =>
    window.__velmMock!.emit('velm://progress', { id: 'tasks', stage: 'downloading', done: 5, total: 10, message: null }),
  );
  await page.getByText('Downloading… 50%').waitFor();
  await page.locator('button.icon-btn').click();

  const files = fixture.server.requests.filter((path) => path !== '/favicon.ico');
  expect(files).toHaveLength(3);
  expect(files[0]).toBe('/index.html');
  // By kind, not by name: the content hashes sort either way.
  expect(files.slice(1).sort((a, b) => a.slice(a.lastIndexOf('.')).localeCompare(b.slice(b.lastIndexOf('.'))))).toEqual([
    expect.stringMatching(/^\/assets\/index-[\w-]+\.css$/),
    expect.stringMatching(/^\/assets\/index-[\w-]+\.js$/),
  ]);
  const own = requested.filter((url) => url !== `${fixture.server.origin}/favicon.ico`);
  expect(own.every((url) => url.startsWith(`${fixture.server.origin}/`))).toBe(true);
  expect(own).toHaveLength(3);
  expect(errors).toEqual([]);
  expect(await page.evaluate(() => (window as { __violations?: string[] }).__violations ?? [])).toEqual([]);
  await page.close();
});

test('the policy is the program\'s own', () => {
  expect(policy).toMatch(/^default-src 'self'; connect-src ipc: \S+; style-src 'self' 'unsafe-inline'; img-src 'self' data:$/);
});

test('the policy is in force: no inline script runs and no fetch leaves the page', async () => {
  const page = await fixture.open({ view: sampleView() });
  await page.locator('article.card').first().waitFor();
  const outcome = await page.evaluate(async (origin) => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.head.append(script);
    let fetched = 'refused';
    try {
      await fetch(`${origin}/index.html`);
      fetched = 'allowed';
    } catch {
      // refused by connect-src before any connection
    }
    return { inlineRan: (window as { __inlineRan?: boolean }).__inlineRan === true, fetched };
  }, fixture.server.origin);
  expect(outcome).toEqual({ inlineRan: false, fetched: 'refused' });
  await page.close();
});
