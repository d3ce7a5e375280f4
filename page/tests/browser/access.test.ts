// The built page in headless Chromium for a person who uses the keyboard or a
// screen reader: the card menu and both dialogs by keyboard alone, dialogs that
// keep everything behind them out of reach, drags that select text, and what
// the browser's accessibility tree reports.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { sampleView } from '../../src/mock/sampleCatalog';
import type { CatalogView } from '../../src/types';
import { startPageFixture, type PageFixture } from '../support/pageFixture';

let fixture: PageFixture;

beforeAll(async () => {
  fixture = await startPageFixture();
});

afterAll(async () => {
  await fixture?.close();
});

const windowSize = { width: 560, height: 760 };

async function openSample(view: CatalogView = sampleView()) {
  const page = await fixture.open({ view });
  await page.locator('article.card').first().waitFor();
  return page;
}

function calls(page: Page, cmd: string) {
  return page.evaluate((c) => window.__velmMock!.callsOf(c).map((call) => call.args), cmd);
}

/** What has keyboard focus, in words: a card by its app's name, a control by its text, where it sits. */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return 'nothing';
    const where = element.closest('.ctxmenu') ? 'menu ' : element.closest('.dialog') ? 'dialog ' : '';
    if (element.matches('article.card')) return `card ${element.querySelector('.name')!.textContent}`;
    if (element.matches('.dialog')) return `dialog ${element.getAttribute('aria-label')}`;
    const card = element.closest('article.card');
    const owner = card ? ` on ${card.querySelector('.name')!.textContent}` : '';
    return `${where}${element.tagName.toLowerCase()} ${element.textContent}${owner}`;
  });
}

/** Presses Tab until the focus is where asked, failing after a generous number of presses. */
async function tabTo(page: Page, target: string) {
  for (let presses = 0; presses < 60; presses++) {
    if ((await focused(page)) === target) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${target}; focus is on ${await focused(page)}`);
}

/** Where each key press moves the focus. */
async function focusAfterEach(page: Page, keys: string[]) {
  const seen: [string, string][] = [];
  for (const key of keys) {
    await page.keyboard.press(key);
    seen.push([key, await focused(page)]);
  }
  return seen;
}

async function boxOf(page: Page, selector: string) {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not on screen`);
  return box;
}

function cardBox(page: Page, name: string) {
  return page
    .locator('article.card', { has: page.locator('.name', { hasText: name }) })
    .evaluate((element) => JSON.parse(JSON.stringify(element.getBoundingClientRect())) as DOMRect);
}

/** The menu's clamping, for a menu placed at the card's bottom left corner. */
function expectedMenuCorner(card: DOMRect) {
  return {
    x: Math.max(4, Math.min(card.left, windowSize.width - 190 - 4)),
    y: Math.max(4, Math.min(card.bottom, windowSize.height - 148 - 4)),
  };
}

describe('the card menu by keyboard', () => {
  test.each(['Shift+F10', 'ContextMenu'])('%s on a card opens its menu by the card, with the first item focused', async (key) => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');
    await page.keyboard.press(key);
    await page.locator('.ctxmenu').waitFor();
    expect(await focused(page)).toBe('menu button Open quor Notes');
    const corner = expectedMenuCorner(await cardBox(page, 'quor Notes'));
    const menu = await boxOf(page, '.ctxmenu');
    expect({ x: menu.x, y: menu.y, width: menu.width }).toEqual({ ...corner, width: 190 });
    // The keyboard's focus shows on the item as the pointer's hover does.
    expect(
      await page.locator('.ctxmenu button').first().evaluate((element) => getComputedStyle(element).backgroundColor),
    ).toBe('rgb(42, 49, 80)');
    await fixture.screenshot(page, `menu-by-keyboard-${key === 'ContextMenu' ? 'menu-key' : 'shift-f10'}`);
    await page.close();
  });

  test('a menu by a card near the bottom is pulled inside the window', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Lab');
    const card = await cardBox(page, 'quor Lab');
    expect(card.bottom).toBeGreaterThan(windowSize.height - 148 - 4);
    await page.keyboard.press('Shift+F10');
    const menu = await boxOf(page, '.ctxmenu');
    expect({ x: menu.x, y: menu.y }).toEqual(expectedMenuCorner(card));
    expect(menu.y + menu.height).toBeLessThanOrEqual(windowSize.height - 4);
    await page.close();
  });

  test('arrows, Home and End move between the enabled items and wrap around', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');
    await page.keyboard.press('Shift+F10');
    expect(await focusAfterEach(page, ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home', 'ArrowUp'])).toEqual([
      ['ArrowDown', 'menu button Open web page'],
      ['ArrowDown', 'menu button Release notes'],
      ['ArrowDown', 'menu button Uninstall…'],
      ['ArrowDown', 'menu button Open quor Notes'],
      ['ArrowUp', 'menu button Uninstall…'],
      ['End', 'menu button Uninstall…'],
      ['Home', 'menu button Open quor Notes'],
      ['ArrowUp', 'menu button Uninstall…'],
    ]);
    await page.close();
  });

  test('disabled items are passed over', async () => {
    const page = await openSample();
    // quor Tasks is not installed: only "Open web page" and "Release notes" can be chosen.
    await tabTo(page, 'card quor Tasks');
    await page.keyboard.press('ContextMenu');
    expect(await focused(page)).toBe('menu button Open web page');
    expect(await focusAfterEach(page, ['ArrowDown', 'ArrowDown', 'End', 'Home', 'ArrowUp'])).toEqual([
      ['ArrowDown', 'menu button Release notes'],
      ['ArrowDown', 'menu button Open web page'],
      ['End', 'menu button Release notes'],
      ['Home', 'menu button Open web page'],
      ['ArrowUp', 'menu button Release notes'],
    ]);
    await page.close();
  });

  test.each([
    ['Escape', 'card quor Paint'],
    ['Tab', 'card quor Paint'],
    ['Shift+Tab', 'card quor Paint'],
  ])('%s closes it and gives the focus back to the card', async (key, back) => {
    const page = await openSample();
    await tabTo(page, 'card quor Paint');
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(key);
    await page.locator('.ctxmenu').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe(back);
    expect(await page.locator('.dialog').count()).toBe(0);
    await page.close();
  });

  test('opened from the card’s button, it gives the focus back to that button', async () => {
    const page = await openSample();
    await tabTo(page, 'button Update on quor Paint');
    await page.keyboard.press('Shift+F10');
    expect(await focused(page)).toBe('menu button Open quor Paint');
    await page.keyboard.press('Escape');
    expect(await focused(page)).toBe('button Update on quor Paint');
    expect(await calls(page, 'install_app')).toEqual([]);
    await page.close();
  });

  test('Enter and Space choose: every item can be reached and used', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');

    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('Enter');
    expect(await calls(page, 'open_app')).toEqual([{ id: 'notes' }]);
    expect(await page.locator('.ctxmenu').count()).toBe(0);
    expect(await focused(page)).toBe('card quor Notes');

    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    expect(await calls(page, 'open_page')).toEqual([{ url: 'https://quor.example/notes' }]);
    expect(await focused(page)).toBe('card quor Notes');

    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('End');
    await page.keyboard.press('Space');
    await page.locator('.dialog[aria-label="Uninstall quor Notes"]').waitFor();
    expect(await page.locator('.ctxmenu').count()).toBe(0);
    expect(await calls(page, 'uninstall_app')).toEqual([]);
    await page.close();
  });

  test('"Release notes" by keyboard opens the details', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');
    await page.keyboard.press('ContextMenu');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.locator('.dialog[aria-label="quor Notes"]').waitFor();
    expect(await page.locator('.ctxmenu').count()).toBe(0);
    await page.close();
  });

  test('Enter on a card opens its details, as a click does', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Paint');
    await page.keyboard.press('Enter');
    await page.locator('.dialog[aria-label="quor Paint"]').waitFor();
    await page.close();
  });
});
