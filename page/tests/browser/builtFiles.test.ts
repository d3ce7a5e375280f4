// What the page's build leaves in its folder, which the program embeds as it is.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Window } from 'happy-dom';
import { expect, test } from 'vitest';
import { distDir } from '../support/pageFixture';

async function filesUnder(folder: string, prefix = ''): Promise<string[]> {
  const found: string[] = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const path = `${prefix}${entry.name}`;
    if (entry.isDirectory()) found.push(...(await filesUnder(join(folder, entry.name), `${path}/`)));
    else found.push(path);
  }
  return found.sort();
}

// By kind, not by name: the content hashes sort either way.
function byExtension(paths: string[]): string[] {
  const extension = (path: string) => path.slice(path.lastIndexOf('.'));
  return [...paths].sort((a, b) => extension(a).localeCompare(extension(b)));
}

test('dist holds index.html, one script and one stylesheet, named by content', async () => {
  expect(byExtension(await filesUnder(distDir))).toEqual([
    expect.stringMatching(/^assets\/index-[\w-]{8}\.css$/),
    'index.html',
    expect.stringMatching(/^assets\/index-[\w-]{8}\.js$/),
  ]);
});

test('index.html loads them by absolute path and holds nothing else', async () => {
  const html = await readFile(join(distDir, 'index.html'), 'utf8');
  const files = await filesUnder(distDir);
  const document = new Window().document;
  document.write(html);
  expect(html.startsWith('<!doctype html>')).toBe(true);
  expect(document.documentElement.getAttribute('lang')).toBe('en');
  expect(document.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
  expect(document.querySelector('meta[name=viewport]')?.getAttribute('content')).toBe('width=device-width, initial-scale=1.0');
  expect(document.title).toBe('quor Velm');

  const scripts = [...document.querySelectorAll('script')];
  expect(scripts.map((script) => [script.getAttribute('type'), script.getAttribute('crossorigin'), script.getAttribute('src'), script.textContent])).toEqual([
    ['module', '', `/${files.find((file) => file.endsWith('.js'))}`, ''],
  ]);
  const links = [...document.querySelectorAll('link')];
  expect(links.map((link) => [link.getAttribute('rel'), link.getAttribute('crossorigin'), link.getAttribute('href')])).toEqual([
    ['stylesheet', '', `/${files.find((file) => file.endsWith('.css'))}`],
  ]);
  expect(scripts[0].parentElement?.tagName).toBe('HEAD');
  expect(links[0].parentElement?.tagName).toBe('HEAD');
  expect(document.body.innerHTML.trim()).toBe('<div id="root"></div>');
});

test('the finished script carries none of the development backend and names no host', async () => {
  const files = await filesUnder(distDir);
  const script = await readFile(join(distDir, files.find((file) => file.endsWith('.js'))!), 'utf8');
  expect(script).not.toContain('Notes that stay on your computer');
  expect(script).not.toContain('__velmMock');
  const addresses = [...script.matchAll(/https?:\/\/[\w.-]+/g)].map((match) => match[0]);
  // Only the XML namespaces the renderer uses for SVG and MathML elements.
  expect(new Set(addresses)).toEqual(new Set(['http://www.w3.org']));
  expect(script).toContain('quor.example');
  expect(script).toContain('quor GitHub');
});
