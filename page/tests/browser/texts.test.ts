// The built page in headless Chromium with texts from the catalogue and the
// backend that are long, or carry direction marks: they stay inside their boxes
// and cannot reorder the page's own words around them.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { sampleRows, sampleView } from '../../src/mock/sampleCatalog';
import type { AppRow, CatalogView, ProgressEvent } from '../../src/types';
import { doubleClickMs } from '../../src/config';
import { startPageFixture, type PageFixture } from '../support/pageFixture';

let fixture: PageFixture;

beforeAll(async () => {
  fixture = await startPageFixture();
});

afterAll(async () => {
  await fixture?.close();
});

function card(page: Page, id: string) {
  return page.locator(`article.card[data-app-id="${id}"]`);
}

function emit(page: Page, payload: ProgressEvent) {
  return page.evaluate((p) => window.__velmMock!.emit('velm://progress', p), payload);
}

/** Every text the catalogue or the backend gives the page, made of one word of `length` characters. */
function viewOfLongWords(length: number): { view: CatalogView; failure: string; notifyFailure: string } {
  const word = (start: string) => (start + 'x'.repeat(length)).slice(0, length);
  const rows = sampleRows();
  const withLong = (row: AppRow): AppRow => ({
    ...row,
    installed: row.installed && { version: word('9.') },
    app: {
      ...row.app,
      name: word('quor'),
      summary: word('Summary'),
      release: { ...row.app.release, versionName: word('1.'), date: word('2026-') },
    },
  });
  const view: CatalogView = {
    ...sampleView(),
    rows: rows.map(withLong),
    velmUpdate: { ...sampleView().velmUpdate!, release: { ...sampleView().velmUpdate!.release, versionName: word('1.3.') }, current: word('1.2.') },
    velmVersion: word('1.3.0-'),
  };
  return {
    view,
    failure: `Couldn't write ${word('/home/me/.local/share/quor/downloads/')}: No space left on device (os error 28)`,
    notifyFailure: `Couldn't write ${word('/home/me/.config/autostart/')} (os error 13)`,
  };
}

/** The texts that run out of their boxes, and how wide the page has become. */
function overflowing(page: Page) {
  return page.evaluate(() => {
    const boxes = '.card, .banner, .notice, .dialog, footer, .hint, header, .switch-row';
    const out: string[] = [];
    for (const element of document.querySelectorAll<HTMLElement>(
      '.name, .summary, .status, .error, .notice, .banner h2, .banner .muted, footer, .dialog h2, .dialog .muted',
    )) {
      const box = element.parentElement!.closest(boxes) ?? element;
      const own = element.getBoundingClientRect();
      const outer = box.getBoundingClientRect();
      const spills = element.scrollWidth > element.clientWidth || own.right > outer.right + 0.5 || own.left < outer.left - 0.5;
      if (spills) out.push(`${element.className || element.tagName.toLowerCase()} in ${box.className || box.tagName.toLowerCase()}`);
    }
    return { spilling: out, pageWidth: document.documentElement.scrollWidth, windowWidth: window.innerWidth };
  });
}

describe('long texts wrap inside their boxes', () => {
  test.each<[string, number, number]>([
    ['a 100-character word at 800 px', 100, 800],
    ['a 100-character word at 400 px', 100, 400],
    ['a 10,000-character word at 800 px', 10_000, 800],
    ['a 10,000-character word at 1280 px', 10_000, 1280],
  ])('%s', async (_, length, width) => {
    const { view, failure, notifyFailure } = viewOfLongWords(length);
    const page = await fixture.open(
      { view, answers: { set_notify: { error: notifyFailure }, open_app: { error: failure } } },
      { width, height: 760 },
    );
    await page.locator('article.card').first().waitFor();
    await emit(page, { id: 'tasks', stage: 'failed', done: 0, total: 0, message: failure });
    await card(page, 'paint').locator('button.primary').click();
    await emit(page, { id: 'paint', stage: 'downloading', done: 1, total: 3, message: null });
    await card(page, 'notes').locator('button.primary').click();
    await page.locator('.switch-row').click();
    await card(page, 'notes').locator('p.error').waitFor();
    await card(page, 'tasks').locator('p.error').waitFor();
    await page.locator('p.error', { hasText: '/home/me/.config/autostart/' }).waitFor();
    const main = await overflowing(page);
    expect(main.spilling).toEqual([]);
    expect(main.pageWidth).toBe(width);

    await card(page, 'notes').locator('.summary').click();
    await page.locator('.dialog').waitFor();
    expect((await overflowing(page)).spilling).toEqual([]);
    // Long enough after the click that opened it not to be its second half.
    await page.waitForTimeout(doubleClickMs);
    await page.locator('.dialog button', { hasText: 'Close' }).click();

    // By keyboard: a pointer's menu would close at once on the scroll that brings a tall card into view.
    await card(page, 'notes').focus();
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.locator('.dialog').waitFor();
    const dialog = await overflowing(page);
    expect(dialog.spilling).toEqual([]);
    expect(await page.locator('.dialog').evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);
    await page.close();
  });

  test('the sample catalogue has no sideways scroll at 400 px', async () => {
    const page = await fixture.open({ view: sampleView() }, { width: 400, height: 760 });
    await page.locator('article.card').first().waitFor();
    expect(await overflowing(page)).toEqual({ spilling: [], pageWidth: 400, windowWidth: 400 });
    await page.close();
  });
});

/** One grapheme cluster of `count` emoji joined by zero-width joiners: no line can break inside it. */
function joinedEmoji(count: number): string {
  const emoji = ['😀', '🚀', '🎉', '🌍', '🍕'];
  return Array.from({ length: count }, (_, i) => emoji[i % emoji.length]).join('\u200d');
}

/** Letters under towers of combining marks, above and below. */
function zalgo(): string {
  const marks = Array.from({ length: 0x70 }, (_, i) => String.fromCodePoint(0x300 + i));
  return [...'quor Zalgo'].map((letter, i) => letter + Array.from({ length: 60 }, (_, j) => marks[(i * 7 + j) % marks.length]).join('')).join('');
}

/** Every text the catalogue or the backend gives the page, and its failures, made of `text`. */
function viewOfText(text: string): CatalogView {
  const base = sampleView();
  return {
    ...base,
    rows: sampleRows().map((row) => ({
      ...row,
      installed: row.installed && { version: text },
      app: { ...row.app, name: text, summary: text, release: { ...row.app.release, versionName: text, date: text, notes: text } },
    })),
    velmUpdate: { release: { ...base.velmUpdate!.release, versionName: text }, current: text },
    velmVersion: text,
  };
}

// The elements that hold texts from outside, each drawn only inside its own box.
const outsideTexts = '.name, .summary, .status, .error, .notice, .banner h2, .banner .muted, footer, .dialog h2, .dialog .muted, .dialog pre';

/**
 * Where two screenshots of the window differ by more than a shade (the edges of
 * rounded corners come out a shade apart from one painting to the next), outside
 * the boxes of `allowed`: those of its elements in a card, banner or dialog allow
 * that box, the others their own box and the margin their clip leaves.
 */
function pixelsThatDiffer(page: Page, first: Buffer, second: Buffer, allowed: string | null) {
  return page.evaluate(
    async ({ first, second, allowed }) => {
      const pixels = async (png: string) => {
        const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(image, 0, 0);
        return context.getImageData(0, 0, image.width, image.height);
      };
      const [a, b] = [await pixels(first), await pixels(second)];
      const boxes = [...(allowed === null ? [] : document.querySelectorAll(allowed))].map((element) => {
        const container = element.closest('.card, .banner, .dialog');
        const margin = container ? 0 : parseFloat(getComputedStyle(element).overflowClipMargin) || 0;
        return { box: (container ?? element).getBoundingClientRect(), margin: margin + 1 };
      });
      const inside = (x: number, y: number) =>
        boxes.some(({ box, margin }) => x >= box.left - margin && x < box.right + margin && y >= box.top - margin && y < box.bottom + margin);
      const differ: string[] = [];
      for (let y = 0; y < a.height; y++) {
        for (let x = 0; x < a.width; x++) {
          const at = (y * a.width + x) * 4;
          const apart = [0, 1, 2].reduce((sum, channel) => sum + Math.abs(a.data[at + channel] - b.data[at + channel]), 0);
          if (apart > 8 && !inside(x, y)) differ.push(`${x},${y}`);
        }
      }
      return { count: differ.length, first: differ.slice(0, 3) };
    },
    { first: first.toString('base64'), second: second.toString('base64'), allowed },
  );
}

/** Screenshots of the window as it is and with `css` added for a moment. */
async function withAndWithout(page: Page, css: string): Promise<[Buffer, Buffer]> {
  const as = await page.screenshot();
  const style = await page.addStyleTag({ content: css });
  const changed = await page.screenshot();
  await style.evaluate((element) => (element as Element).remove());
  return [as, changed];
}

/**
 * The pixels that the texts in `selector` draw outside their card, banner or
 * dialog, or (standing alone) outside their own line: the window as shown, against
 * the same window with those texts hidden (which moves nothing).
 */
async function inkOutsideOwnBoxes(page: Page, selector: string) {
  const [shown, hidden] = await withAndWithout(page, `${selector} { visibility: hidden !important; }`);
  return pixelsThatDiffer(page, shown, hidden, selector);
}

/** The names of the texts a screen reader is given. */
async function textsRead(page: Page): Promise<Set<string>> {
  const session = await page.context().newCDPSession(page);
  const { nodes } = (await session.send('Accessibility.getFullAXTree')) as unknown as {
    nodes: { ignored: boolean; role?: { value: string }; name?: { value: string } }[];
  };
  await session.detach();
  return new Set(nodes.filter((node) => !node.ignored && node.role?.value === 'StaticText').map((node) => String(node.name?.value)));
}

/** Opens the notes card's details and uninstall dialogs in turn by keyboard, runs `check` in each, and closes it. */
async function withEachDialog(page: Page, check: (opening: 'details' | 'uninstall') => Promise<void>) {
  for (const [opening, keys] of [
    ['details', ['Enter']],
    ['uninstall', ['Shift+F10', 'End', 'Enter']],
  ] as const) {
    await card(page, 'notes').focus();
    for (const key of keys) await page.keyboard.press(key);
    await page.locator('.dialog').waitFor();
    await check(opening);
    await page.locator('.dialog button', { hasText: opening === 'details' ? 'Close' : 'Cancel' }).focus();
    await page.keyboard.press('Enter');
    await page.locator('.dialog').waitFor({ state: 'detached' });
  }
}

describe('texts that can’t break are cut at their own box', () => {
  const texts: [string, string][] = [
    ['300 emoji joined by zero-width joiners', joinedEmoji(300)],
    ['5,000 emoji joined by zero-width joiners', joinedEmoji(5000)],
    ['letters under many combining marks', zalgo()],
  ];
  test.each(texts.flatMap(([name, text]) => [400, 800, 1280].map((width) => [name, width, text] as [string, number, string])))(
    '%s at %i px',
    async (_, width, text) => {
      const page = await fixture.open(
        { view: viewOfText(text), answers: { set_notify: { error: text }, open_app: { error: text }, install_velm: { error: text } } },
        { width, height: 760 },
      );
      await page.locator('article.card').first().waitFor();
      await emit(page, { id: 'tasks', stage: 'failed', done: 0, total: 0, message: text });
      await card(page, 'notes').locator('button.primary').click();
      await page.locator('.banner button.primary').click();
      await page.locator('.switch-row').click();
      await page.waitForFunction(() => document.querySelectorAll('p.error').length === 4);
      await page.evaluate(() => window.scrollTo(0, 0));
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(width);
      expect(await inkOutsideOwnBoxes(page, outsideTexts)).toEqual({ count: 0, first: [] });
      const read = await textsRead(page);
      expect(read.has(text)).toBe(true);
      expect(await card(page, 'notes').getAttribute('aria-label')).toBe(text);

      await withEachDialog(page, async (opening) => {
        expect(await page.evaluate(() => document.documentElement.scrollWidth), opening).toBe(width);
        expect(await page.locator('.dialog').evaluate((element) => element.scrollWidth <= element.clientWidth), opening).toBe(true);
        expect(await inkOutsideOwnBoxes(page, outsideTexts), opening).toEqual({ count: 0, first: [] });
      });
      await page.close();
    },
  );

  test('short texts look as they would uncut: the cut takes no part of them', async () => {
    const page = await fixture.open({ view: sampleView(), answers: { open_app: { error: 'The app’s program file is missing.' } } });
    await page.locator('article.card').first().waitFor();
    await card(page, 'notes').locator('button.primary').click();
    await card(page, 'notes').locator('p.error').waitFor();
    await page.mouse.move(0, 0);
    const uncut = `${outsideTexts} { overflow: visible !important; }`;
    const same = async (what: string) => [what, await pixelsThatDiffer(page, ...(await withAndWithout(page, uncut)), null)];
    const seen = [await same('main screen')];
    await withEachDialog(page, async (opening) => {
      seen.push(await same(opening));
    });
    const none = { count: 0, first: [] };
    expect(seen).toEqual([['main screen', none], ['details', none], ['uninstall', none]]);
    await page.close();
  });
});

/**
 * Whether each character of `text` (the page's own words, found in the
 * element's text) stands to the right of the one before, as English reads.
 */
function readsLeftToRight(page: Page, selector: string, text: string) {
  return page.locator(selector).first().evaluate((element, wanted) => {
    const characters: { node: Node; offset: number }[] = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let offset = 0; offset < node.textContent!.length; offset++) characters.push({ node, offset });
    }
    const at = element.textContent!.indexOf(wanted);
    if (at < 0) return `"${wanted}" is not in ${element.outerHTML}`;
    const lefts: number[] = [];
    for (let i = at; i < at + wanted.length; i++) {
      if (wanted[i - at] === ' ') continue;
      const { node, offset } = characters[i];
      const range = document.createRange();
      range.setStart(node, offset);
      range.setEnd(node, offset + 1);
      lefts.push(range.getBoundingClientRect().left);
    }
    return lefts.every((left, i) => i === 0 || left > lefts[i - 1]) || `"${wanted}" does not read left to right in ${element.outerHTML}`;
  }, text);
}

describe('texts from outside cannot reorder the page’s sentences', () => {
  // U+202E (right-to-left override), never closed: without isolation it turns
  // everything after it on the line around.
  const override = '\u202E';

  function hostileView(): CatalogView {
    const rows = sampleRows().map((row) => ({
      ...row,
      installed: row.installed && { version: row.installed.version + override },
      app: {
        ...row.app,
        name: row.app.name + override,
        release: { ...row.app.release, versionName: row.app.release.versionName + override, date: row.app.release.date + override },
      },
    }));
    const base = sampleView();
    return {
      ...base,
      rows,
      velmUpdate: { release: { ...base.velmUpdate!.release, versionName: `1.3.1${override}` }, current: `1.3.0${override}` },
      velmVersion: `1.3.0${override}`,
    };
  }

  test('on the main screen', async () => {
    const page = await fixture.open({ view: hostileView() });
    await page.locator('article.card').first().waitFor();
    const seen = [];
    for (const [selector, text] of [
      ['article.card[data-app-id="notes"] .status', ' · up to date'],
      ['article.card[data-app-id="paint"] .status', ' · update to '],
      ['.banner h2', ' is available'],
      ['.banner .muted', '. Velm will close while the installer runs.'],
      ['footer', ' · downloads come only from quor.example and the quor GitHub account'],
    ]) {
      seen.push([selector, text, await readsLeftToRight(page, selector, text)]);
    }
    expect(seen.filter(([, , fine]) => fine !== true)).toEqual([]);
    await page.close();
  });

  test('in the dialogs', async () => {
    const page = await fixture.open({ view: hostileView() });
    await card(page, 'paint').locator('.summary').click();
    await page.locator('.dialog').waitFor();
    expect(await readsLeftToRight(page, '.dialog .muted', ' · released 2026-10-14')).toBe(true);
    expect(await readsLeftToRight(page, '.dialog .muted', ' · 125.0 MB')).toBe(true);
    // Long enough after the click that opened it not to be its second half.
    await page.waitForTimeout(doubleClickMs);
    await page.locator('.dialog button', { hasText: 'Close' }).click();

    await card(page, 'paint').click({ button: 'right', position: { x: 30, y: 20 } });
    await page.locator('.ctxmenu button', { hasText: 'Uninstall…' }).click();
    await page.locator('.dialog').waitFor();
    expect(await readsLeftToRight(page, '.dialog .muted', '’s own uninstaller and you finish it there.')).toBe(true);
    await page.close();
  });
});
