// The built page in headless Chromium for a person who uses the keyboard or a
// screen reader: the card menu and both dialogs by keyboard alone, dialogs that
// keep everything behind them out of reach, drags that select text, and what
// the browser's accessibility tree reports.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { sampleRows, sampleView } from '../../src/mock/sampleCatalog';
import type { CatalogView, ProgressEvent } from '../../src/types';
import { doubleClickMs } from '../../src/config';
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

/** A long list, so the page behind a dialog has somewhere to scroll. */
function longView(): CatalogView {
  const rows = Array.from({ length: 30 }, (_, n) => ({
    ...sampleRows()[0],
    app: { ...sampleRows()[0].app, id: `app-${n}`, name: `quor App ${n}` },
  }));
  return { ...sampleView(), rows };
}

function calls(page: Page, cmd: string) {
  return page.evaluate((c) => window.__velmMock!.callsOf(c).map((call) => call.args), cmd);
}

function emit(page: Page, payload: ProgressEvent) {
  return page.evaluate((p) => window.__velmMock!.emit('velm://progress', p), payload);
}

/** What has keyboard focus, in words: a card by its app's name, a control by its text, where it sits. */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return 'nothing';
    // A button disabled under the focus can't be used; Chromium may still report
    // it as focused for a while before the focus falls to the page.
    if ((element as HTMLButtonElement).disabled) return `disabled ${element.tagName.toLowerCase()} ${element.textContent}`;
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

/** The contrast ratio of two opaque CSS colours given as rgb(r, g, b). */
function contrast(first: string, second: string): number {
  const luminance = (colour: string) => {
    const [r, g, b] = colour.match(/\d+(\.\d+)?/g)!.slice(0, 3).map((part) => {
      const c = Number(part) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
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

  test.each(['Enter', 'Space'])('%s on a card opens its details, as a click does, and scrolls nothing', async (key) => {
    const page = await openSample(longView());
    await tabTo(page, 'card quor App 0');
    await page.keyboard.press(key);
    await page.locator('.dialog[aria-label="quor App 0"]').waitFor();
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    await page.close();
  });

  test('the keyboard’s highlight of a menu item stands out from the menu around it', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('ArrowDown');
    const colours = await page.evaluate(() => {
      const item = document.activeElement as HTMLElement;
      const style = getComputedStyle(item);
      const outlined = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
      return {
        highlight: outlined ? style.outlineColor : style.backgroundColor,
        item: style.backgroundColor,
        menu: getComputedStyle(item.closest('.ctxmenu')!).backgroundColor,
        neighbour: getComputedStyle(item.nextElementSibling!).backgroundColor,
        outlined,
      };
    });
    // The item's neighbours show the menu's own colour.
    expect(colours.neighbour).toBe('rgba(0, 0, 0, 0)');
    expect(contrast(colours.highlight, colours.menu)).toBeGreaterThanOrEqual(3);
    if (colours.outlined) expect(contrast(colours.highlight, colours.item)).toBeGreaterThanOrEqual(3);
    await fixture.screenshot(page, 'menu-item-by-keyboard');
    await page.close();
  });
});

describe('the focus stays where the user works', () => {
  const total = 9_437_184;
  const downloading = (id: string): ProgressEvent => ({ id, stage: 'downloading', done: 0, total, message: null });
  const stage = (id: string, name: string): ProgressEvent => ({ id, stage: name, done: 0, total: 0, message: null });

  test('Refresh keeps the focus while the list loads, and after', async () => {
    const page = await openSample();
    await page.evaluate(() => window.__velmMock!.answer('load_catalog', 'hold'));
    await tabTo(page, 'button ↻');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__velmMock!.heldCount('load_catalog') === 1);
    expect(await page.locator('button.icon-btn').isDisabled()).toBe(true);
    expect(await focused(page)).toBe('button ↻');
    // Pressed again while it loads, it does nothing.
    await page.keyboard.press('Enter');
    expect(await calls(page, 'load_catalog')).toHaveLength(2);
    await page.evaluate(() => window.__velmMock!.release('load_catalog'));
    await page.waitForFunction(() => !document.querySelector('button.icon-btn[aria-disabled="true"], button.icon-btn:disabled'));
    expect(await focused(page)).toBe('button ↻');
    await page.close();
  });

  test.each<[string, string, string, string]>([
    ['Install', 'tasks', 'quor Tasks', 'Install'],
    ['Update', 'paint', 'quor Paint', 'Update'],
  ])('%s moves the focus to "Cancel" while it downloads, then to the card', async (_, id, name, label) => {
    const page = await openSample();
    await tabTo(page, `button ${label} on ${name}`);
    await page.keyboard.press('Enter');
    expect(await calls(page, 'install_app')).toEqual([{ id }]);
    await emit(page, downloading(id));
    await page.locator(`article.card[data-app-id="${id}"] button.secondary`).waitFor();
    expect(await focused(page)).toBe(`button Cancel on ${name}`);
    await emit(page, { ...downloading(id), stage: 'launching', done: total });
    await page.getByText('Starting the installer…').waitFor();
    expect(await focused(page)).toBe(`card ${name}`);
    await emit(page, { ...downloading(id), stage: 'waiting', done: total });
    await page.getByText('Stop waiting').waitFor();
    expect(await focused(page)).toBe(`card ${name}`);
    await page.close();
  });

  test('a trip to another window while it starts changes nothing', async () => {
    const page = await openSample();
    await tabTo(page, 'button Install on quor Tasks');
    await page.keyboard.press('Enter');
    // What the button is sent as the window loses the focus; it stays the page's focused element.
    await page.evaluate(() => {
      const button = document.activeElement!;
      button.dispatchEvent(new FocusEvent('blur', { relatedTarget: null }));
      button.dispatchEvent(new FocusEvent('focusout', { relatedTarget: null, bubbles: true }));
      window.dispatchEvent(new Event('blur'));
    });
    await emit(page, downloading('tasks'));
    await page.locator('article.card[data-app-id="tasks"] button.secondary').waitFor();
    expect(await focused(page)).toBe('button Cancel on quor Tasks');
    await page.close();
  });

  test('"Cancel" gives the focus to the card’s button when the download stops', async () => {
    const page = await openSample();
    await emit(page, downloading('tasks'));
    await tabTo(page, 'button Cancel on quor Tasks');
    await page.keyboard.press('Enter');
    expect(await calls(page, 'cancel_install')).toEqual([{ id: 'tasks' }]);
    await emit(page, stage('tasks', 'cancelled'));
    await page.locator('article.card[data-app-id="tasks"] button.secondary').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button Install on quor Tasks');
    await page.close();
  });

  // Stages that no refresh ends for these rows, so the poll leaves them be.
  test.each<[string, string, string, string, string]>([
    ['to the card’s button', 'tasks', 'quor Tasks', 'waiting', 'button Install on quor Tasks'],
    ['to the card when its button can’t be used', 'lab', 'quor Lab', 'uninstalling', 'card quor Lab'],
  ])('"Stop waiting" gives the focus %s', async (_, id, name, waitingStage, after) => {
    const page = await openSample();
    await emit(page, stage(id, waitingStage));
    await tabTo(page, `button Stop waiting on ${name}`);
    await page.keyboard.press('Enter');
    await page.locator(`article.card[data-app-id="${id}"] button.secondary`).waitFor({ state: 'detached' });
    expect(await focused(page)).toBe(after);
    await page.close();
  });

  test('"Update quor Velm" keeps the focus while it runs; the banner’s "Cancel" gives it back', async () => {
    const page = await openSample();
    await tabTo(page, 'button Update quor Velm');
    await page.keyboard.press('Enter');
    expect(await calls(page, 'install_velm')).toEqual([{}]);
    await emit(page, downloading('__velm__'));
    await page.locator('.banner .bar').waitFor();
    expect(await page.locator('.banner button.primary').isDisabled()).toBe(true);
    expect(await focused(page)).toBe('button Update quor Velm');
    await page.keyboard.press('Enter');
    expect(await calls(page, 'install_velm')).toEqual([{}]);

    await tabTo(page, 'button Cancel');
    await page.keyboard.press('Enter');
    expect(await calls(page, 'cancel_install')).toEqual([{ id: '__velm__' }]);
    await emit(page, stage('__velm__', 'cancelled'));
    await page.locator('.banner .bar').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button Update quor Velm');
    await page.close();
  });
});

describe('a refresh that takes away what has the focus', () => {
  const withoutApps = (...ids: string[]): CatalogView => ({
    ...sampleView(),
    rows: sampleRows().filter((row) => !ids.includes(row.app.id)),
  });

  /** Lets a refresh answer with `view`, and waits until it is on the screen. */
  async function refreshTo(page: Page, view: CatalogView) {
    await page.evaluate((v) => {
      window.__velmMock!.view = v;
      window.dispatchEvent(new Event('focus'));
    }, view);
    await page.waitForFunction(() => window.__velmMock!.settled);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
  }

  async function openDialog(page: Page, card: string, kind: 'details' | 'uninstall') {
    await tabTo(page, `card ${card}`);
    if (kind === 'uninstall') {
      await page.keyboard.press('Shift+F10');
      await page.keyboard.press('End');
    }
    await page.keyboard.press('Enter');
    await page.locator('.dialog').waitFor();
  }

  test.each<[string, (page: Page) => Promise<unknown>, CatalogView, ((page: Page) => Promise<unknown>) | null, string]>([
    ['a focused card', (page) => tabTo(page, 'card quor Paint'), withoutApps('paint'), null, 'card quor Tasks'],
    ['the focused last card', (page) => tabTo(page, 'card quor Lab'), withoutApps('lab'), null, 'card quor Atlas'],
    ['every card', (page) => tabTo(page, 'card quor Paint'), { ...sampleView(), rows: [] }, null, 'button ↻'],
    [
      'the card of a focused "Cancel", moved from Apps to Beta',
      async (page) => {
        await emit(page, { id: 'tasks', stage: 'downloading', done: 1, total: 10, message: null });
        await tabTo(page, 'button Cancel on quor Tasks');
      },
      { ...sampleView(), rows: sampleRows().map((row) => (row.app.id === 'tasks' ? { ...row, app: { ...row.app, channel: 'beta' } } : row)) },
      null,
      'card quor Tasks',
    ],
    ['the banner while "Update quor Velm" has the focus', (page) => tabTo(page, 'button Update quor Velm'), { ...sampleView(), velmUpdate: null }, null, 'card quor Notes'],
    [
      'the app of a details dialog, closed then',
      (page) => openDialog(page, 'quor Paint', 'details'),
      withoutApps('paint'),
      async (page) => {
        await tabTo(page, 'dialog button Close');
        await page.keyboard.press('Enter');
      },
      'card quor Tasks',
    ],
    [
      'the app of an uninstall dialog, confirmed then',
      (page) => openDialog(page, 'quor Paint', 'uninstall'),
      withoutApps('paint'),
      async (page) => {
        await tabTo(page, 'dialog button Open uninstaller');
        await page.keyboard.press('Enter');
        expect(await calls(page, 'uninstall_app')).toEqual([{ id: 'paint' }]);
      },
      'card quor Tasks',
    ],
    [
      'the card of a menu opened by keyboard',
      async (page) => {
        await tabTo(page, 'card quor Paint');
        await page.keyboard.press('Shift+F10');
        expect(await focused(page)).toBe('menu button Open quor Paint');
      },
      withoutApps('paint'),
      null,
      'card quor Tasks',
    ],
  ])('%s: the focus goes to the same app’s card, else the nearest one, else ↻', async (_, before, view, after, expected) => {
    const page = await openSample();
    await before(page);
    await refreshTo(page, view);
    await after?.(page);
    await page.locator('.dialog, .ctxmenu').first().waitFor({ state: 'detached' });
    expect(await focused(page)).toBe(expected);
    if (expected === 'card quor Tasks' && view.rows.find((row) => row.app.id === 'tasks')?.app.channel === 'beta') {
      expect(await page.locator('section', { has: page.locator('h3', { hasText: 'Beta' }) }).locator('article.card[data-app-id="tasks"]').count()).toBe(1);
    }
    await page.close();
  });

  const notInstalled = (id: string): CatalogView => ({
    ...sampleView(),
    rows: sampleRows().map((row) =>
      row.app.id === id ? { ...row, installed: null, state: 'notInstalled', canOpen: false, canUninstall: false } : row,
    ),
  });

  test.each<[string, 'pointer' | 'keyboard', string]>([
    ['by the pointer', 'pointer', 'nothing'],
    ['by keyboard', 'keyboard', 'card quor Notes'],
  ])('a menu opened %s closes when a refresh changes what its row offers', async (_, openedBy, focusAfter) => {
    const page = await openSample();
    if (openedBy === 'pointer') {
      await page.locator('article.card[data-app-id="notes"]').click({ button: 'right', position: { x: 120, y: 30 } });
    } else {
      await tabTo(page, 'card quor Notes');
      await page.keyboard.press('Shift+F10');
    }
    await page.locator('.ctxmenu button', { hasText: 'Open quor Notes' }).waitFor();
    await refreshTo(page, notInstalled('notes'));
    expect(await page.locator('.ctxmenu button:enabled', { hasText: /^(Open quor Notes|Uninstall…)$/ }).count()).toBe(0);
    expect(await page.locator('.ctxmenu').count()).toBe(0);
    if (openedBy === 'keyboard') expect(await focused(page)).toBe(focusAfter);
    await page.close();
  });

  test('a menu whose row keeps its actions follows the row, and keeps the keyboard’s place', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('ArrowDown');
    expect(await focused(page)).toBe('menu button Open web page');
    const renamed = sampleView();
    renamed.rows[0] = { ...renamed.rows[0], installed: { version: '2.1.1' }, app: { ...renamed.rows[0].app, name: 'quor Notes 3' } };
    await refreshTo(page, renamed);
    expect(await page.locator('.ctxmenu button').first().textContent()).toBe('Open quor Notes 3');
    expect(await focused(page)).toBe('menu button Open web page');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    expect(await calls(page, 'open_app')).toEqual([{ id: 'notes' }]);
    await page.close();
  });
});

describe('dialogs are modal', () => {
  test('release notes: focus moves in, Tab stays inside, Escape does nothing, focus goes back', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');
    await page.keyboard.press('Enter');
    await page.locator('.dialog').waitFor();
    expect(await focused(page)).toBe('dialog quor Notes');
    expect(await focusAfterEach(page, ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Escape'])).toEqual([
      ['Tab', 'dialog button Open page'],
      ['Tab', 'dialog button Close'],
      ['Tab', 'dialog button Open page'],
      ['Shift+Tab', 'dialog button Close'],
      ['Shift+Tab', 'dialog button Open page'],
      ['Escape', 'dialog button Open page'],
    ]);
    expect(await page.locator('.dialog').count()).toBe(1);
    await page.keyboard.press('Enter');
    expect(await calls(page, 'open_page')).toEqual([{ url: 'https://quor.example/notes' }]);
    expect(await page.locator('.dialog').count()).toBe(1);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await page.locator('.dialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('card quor Notes');
    await page.close();
  });

  test('uninstall: both buttons by keyboard; the focus goes back to the card', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Paint');
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.locator('.dialog[aria-label="Uninstall quor Paint"]').waitFor();
    expect(await focused(page)).toBe('dialog Uninstall quor Paint');
    expect(await focusAfterEach(page, ['Tab', 'Tab', 'Tab', 'Shift+Tab'])).toEqual([
      ['Tab', 'dialog button Cancel'],
      ['Tab', 'dialog button Open uninstaller'],
      ['Tab', 'dialog button Cancel'],
      ['Shift+Tab', 'dialog button Open uninstaller'],
    ]);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.locator('.dialog').waitFor({ state: 'detached' });
    expect(await calls(page, 'uninstall_app')).toEqual([]);
    expect(await focused(page)).toBe('card quor Paint');

    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('dialog button Open uninstaller');
    await page.keyboard.press('Enter');
    await page.locator('.dialog').waitFor({ state: 'detached' });
    expect(await calls(page, 'uninstall_app')).toEqual([{ id: 'paint' }]);
    expect(await focused(page)).toBe('card quor Paint');
    await page.close();
  });

  test('nothing behind an open dialog can be reached by keyboard, pointer or script', async () => {
    const page = await openSample(longView());
    await page.locator('article.card .summary').first().click();
    await page.locator('.dialog').waitFor();
    // The keys that once reached the Install button behind the scrim.
    for (let presses = 0; presses < 12; presses++) {
      await page.keyboard.press('Tab');
      expect(await focused(page)).toMatch(/^dialog /);
    }
    const behind = await page.evaluate(() => {
      const refresh = document.querySelector<HTMLButtonElement>('button.icon-btn')!;
      refresh.focus();
      const card = document.querySelector<HTMLElement>('article.card')!;
      card.focus();
      const update = document.querySelector<HTMLElement>('.banner button.primary')!;
      return {
        focusable: document.activeElement === refresh || document.activeElement === card,
        hitsScrim: document.elementFromPoint(280, 200)?.closest('.scrim') !== null,
        updateInert: update.closest('[inert]') !== null,
      };
    });
    expect(behind).toEqual({ focusable: false, hitsScrim: true, updateInert: true });
    // What appears behind while the dialog is open is out of reach too: here a notice after a refresh.
    await page.evaluate(() => {
      window.__velmMock!.view.notice = 'offline';
      window.dispatchEvent(new Event('focus'));
    });
    await page.locator('.notice').waitFor();
    expect(await page.locator('.notice').evaluate((element) => element.closest('[inert]') !== null)).toBe(true);
    expect(await calls(page, 'install_app')).toEqual([]);
    expect(await calls(page, 'install_velm')).toEqual([]);
    await page.close();
  });

  test('the page behind does not scroll while a dialog is open, and scrolls again after', async () => {
    const page = await openSample(longView());
    await page.locator('article.card .summary').first().click();
    await page.locator('.dialog').waitFor();
    await page.mouse.move(280, 30);
    await page.mouse.wheel(0, 600);
    await page.keyboard.press('PageDown');
    await page.keyboard.press('End');
    // Give a scroll every chance to land before reading the position.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    // Long enough after the click that opened it not to be its second half.
    await page.waitForTimeout(doubleClickMs);
    await page.mouse.click(8, 8);
    await page.locator('.dialog').waitFor({ state: 'detached' });
    await page.mouse.wheel(0, 600);
    await page.waitForFunction(() => window.scrollY > 0);
    expect(await page.evaluate(() => document.querySelectorAll('[inert]').length)).toBe(0);
    await page.close();
  });

  test('a dialog opened from a pointer’s menu gives the focus to its card, the item being gone', async () => {
    const page = await openSample();
    await page.locator('article.card', { has: page.locator('.name', { hasText: 'quor Paint' }) }).click({ button: 'right' });
    await page.locator('.ctxmenu button', { hasText: 'Release notes' }).click();
    await page.locator('.dialog').waitFor();
    expect(await focused(page)).toBe('dialog quor Paint');
    // Long enough after the click that opened it not to be its second half.
    await page.waitForTimeout(doubleClickMs);
    await page.locator('.dialog button', { hasText: 'Close' }).click();
    await page.locator('.dialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('card quor Paint');
    await page.close();
  });
});

describe('a selection is not a click', () => {
  test('selecting release notes and letting go over the scrim keeps the dialog open', async () => {
    const page = await openSample();
    await page.locator('article.card .summary').first().click();
    // Long enough after the click that opened it not to be its second half.
    await page.waitForTimeout(doubleClickMs);
    const notes = await boxOf(page, '.dialog pre');
    await page.mouse.move(notes.x + 4, notes.y + 4);
    await page.mouse.down();
    await page.mouse.move(notes.x + 60, notes.y + 10, { steps: 4 });
    await page.mouse.move(6, 6, { steps: 4 });
    await page.mouse.up();
    expect(await page.locator('.dialog').count()).toBe(1);
    expect(await page.evaluate(() => getSelection()!.toString().length)).toBeGreaterThan(0);
    // A press that begins on the scrim and ends inside the dialog closes nothing either.
    const dialog = await boxOf(page, '.dialog');
    await page.mouse.move(6, 6);
    await page.mouse.down();
    await page.mouse.move(dialog.x + 40, dialog.y + 40, { steps: 4 });
    await page.mouse.up();
    expect(await page.locator('.dialog').count()).toBe(1);
    await page.mouse.click(6, 6);
    await page.locator('.dialog').waitFor({ state: 'detached' });
    await page.close();
  });

  test('drag-selecting a card’s summary opens nothing', async () => {
    const page = await openSample();
    const summary = await boxOf(page, 'article.card .summary');
    await page.mouse.move(summary.x + 2, summary.y + summary.height / 2);
    await page.mouse.down();
    await page.mouse.move(summary.x + summary.width - 2, summary.y + summary.height / 2, { steps: 6 });
    await page.mouse.up();
    expect(await page.evaluate(() => getSelection()!.toString().length)).toBeGreaterThan(0);
    expect(await page.locator('.dialog').count()).toBe(0);
    // A plain click on the same text still opens the details.
    await page.mouse.click(summary.x + 10, summary.y + summary.height / 2);
    await page.locator('.dialog').waitFor();
    await page.close();
  });
});

interface AXNode {
  nodeId: string;
  parentId?: string;
  childIds?: string[];
  backendDOMNodeId?: number;
  ignored: boolean;
  role?: { value: string };
  name?: { value: string };
  value?: { value: unknown };
  properties?: { name: string; value: { value: unknown } }[];
}

/** The accessibility tree as Chromium reports it to assistive technology. */
async function accessibilityTree(page: Page) {
  const session = await page.context().newCDPSession(page);
  const { nodes } = (await session.send('Accessibility.getFullAXTree')) as unknown as { nodes: AXNode[] };
  await session.detach();
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const property = (node: AXNode, name: string) => node.properties?.find((p) => p.name === name)?.value.value;
  const visible = nodes.filter((node) => !node.ignored);
  return {
    visible,
    property,
    withRole: (role: string) => visible.filter((node) => node.role?.value === role),
    /** The politeness of the nearest live region around the node, or null when there is none. */
    liveAround(node: AXNode): unknown {
      for (let at: AXNode | undefined = node; at; at = at.parentId ? byId.get(at.parentId) : undefined) {
        const live = property(at, 'live');
        if (live && live !== 'off') return live;
      }
      return null;
    },
  };
}

/** What each live region holds for a screen reader, by region: its text as the accessibility tree has it. */
async function liveRegions(page: Page): Promise<Map<number, string>> {
  const session = await page.context().newCDPSession(page);
  const { nodes } = (await session.send('Accessibility.getFullAXTree')) as unknown as { nodes: AXNode[] };
  await session.detach();
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const regions = new Map<number, string[]>();
  const walk = (node: AXNode, region: number | null) => {
    const live = node.properties?.find((p) => p.name === 'live')?.value.value;
    const here = live && live !== 'off' ? node.backendDOMNodeId! : region;
    if (here !== region) regions.set(here!, []);
    if (here !== null && !node.ignored && node.role?.value === 'StaticText') regions.get(here)!.push(String(node.name?.value ?? ''));
    for (const child of node.childIds ?? []) walk(byId.get(child)!, here);
  };
  walk(nodes[0], null);
  return new Map([...regions].map(([region, texts]) => [region, texts.join(' ').replace(/\s+/g, ' ').trim()]));
}

/**
 * What a screen reader announces, step by step: after each step, the new text
 * of every live region that was there before it and changed.
 */
async function announcements(page: Page, steps: (() => Promise<unknown>)[]): Promise<string[][]> {
  const heard: string[][] = [];
  let before = await liveRegions(page);
  for (const step of steps) {
    await step();
    const after = await liveRegions(page);
    heard.push([...after].filter(([region, text]) => before.has(region) && before.get(region) !== text && text !== '').map(([, text]) => text));
    before = after;
  }
  return heard;
}

async function textNode(page: Page, text: string) {
  const tree = await accessibilityTree(page);
  const node = tree.visible.find((n) => n.role?.value === 'StaticText' && n.name?.value === text);
  if (!node) throw new Error(`no text "${text}" in the accessibility tree`);
  return { tree, node };
}

describe('screen readers', () => {
  test.each<[string, CatalogView, [string, number][]]>([
    [
      'with the update banner',
      sampleView(),
      [
        ['quor Velm', 1],
        ['quor Velm 1.3.1 is available', 2],
        ['APPS', 2],
        ['BETA', 2],
      ],
    ],
    [
      'without it',
      { ...sampleView(), velmUpdate: null },
      [
        ['quor Velm', 1],
        ['APPS', 2],
        ['BETA', 2],
      ],
    ],
  ])('heading levels follow each other %s', async (_, view, headings) => {
    const page = await openSample(view);
    const tree = await accessibilityTree(page);
    expect(tree.withRole('heading').map((node) => [node.name?.value, tree.property(node, 'level')])).toEqual(headings);
    await page.close();
  });

  test('a card’s status line and message, and the banner’s, are announced politely', async () => {
    const page = await openSample();
    await emit(page, { id: 'tasks', stage: 'downloading', done: 4_718_592, total: 9_437_184, message: null });
    await page.getByText('Downloading… 50%').waitFor();
    const downloading = await textNode(page, 'Downloading…');
    expect(downloading.tree.liveAround(downloading.node)).toBe('polite');

    await emit(page, { id: 'tasks', stage: 'failed', done: 0, total: 0, message: 'The download doesn’t match its checksum.' });
    await page.getByText('The download doesn’t match its checksum.').waitFor();
    for (const text of ['The download doesn’t match its checksum.', 'Not installed · latest 3.0.1']) {
      const { tree, node } = await textNode(page, text);
      expect([text, tree.liveAround(node)]).toEqual([text, 'polite']);
    }

    await emit(page, { id: '__velm__', stage: 'downloading', done: 2_000_000, total: 5_767_168, message: null });
    await page.locator('.banner').getByText('Downloading… 34%').waitFor();
    const banner = await textNode(page, 'Downloading…');
    expect(banner.tree.liveAround(banner.node)).toBe('polite');

    // Texts that do not change with an operation are no live region.
    const summary = await textNode(page, 'Lists, reminders and a calendar view');
    expect(summary.tree.liveAround(summary.node)).toBe(null);
    await page.close();
  });

  test('the progress bars say what they measure', async () => {
    const page = await openSample();
    await emit(page, { id: 'tasks', stage: 'downloading', done: 4_718_592, total: 9_437_184, message: null });
    await emit(page, { id: '__velm__', stage: 'downloading', done: 2_000_000, total: 5_767_168, message: null });
    await page.locator('.banner .bar').waitFor();
    await page.locator('article.card .bar').waitFor();
    const tree = await accessibilityTree(page);
    expect(tree.withRole('progressbar').map((node) => [node.name?.value, node.value?.value])).toEqual([
      ['quor Velm 1.3.1 download', 34],
      ['quor Tasks download', 50],
    ]);
    await page.close();
  });

  test('a card is one focusable item named after its app', async () => {
    const page = await openSample();
    await tabTo(page, 'card quor Notes');
    const tree = await accessibilityTree(page);
    const card = tree.visible.find((node) => tree.property(node, 'focused') === true && node.role?.value !== 'RootWebArea');
    expect([card?.role?.value, card?.name?.value]).toEqual(['article', 'quor Notes']);
    await page.close();
  });
});

describe('what a screen reader hears', () => {
  const total = 9_437_184;
  const percentOf = (done: number) => Math.min(100, Math.floor((done * 100) / total));

  /** Sends a download's progress and waits for its bar to show it. */
  function downloadingStep(page: Page, id: string, done: number, bar: string) {
    return async () => {
      await emit(page, { id, stage: 'downloading', done, total, message: null });
      await page.waitForFunction(
        ([selector, value]) => document.querySelector(selector)?.getAttribute('aria-valuenow') === value,
        [bar, String(percentOf(done))],
      );
    };
  }

  test('an install: each stage once, never its percentages, which stay on the bar', async () => {
    const page = await openSample();
    const card = page.locator('article.card[data-app-id="tasks"]');
    const bar = 'article.card[data-app-id="tasks"] [role=progressbar]';
    const download = [0, 94_372, 188_744, 4_718_592, 9_342_812, total].map((done) => downloadingStep(page, 'tasks', done, bar));
    const heard = await announcements(page, [
      ...download,
      async () => {
        await emit(page, { id: 'tasks', stage: 'launching', done: total, total, message: null });
        await card.getByText('Starting the installer…').waitFor();
      },
      async () => {
        await emit(page, { id: 'tasks', stage: 'waiting', done: total, total, message: null });
        await card.getByText('Stop waiting').waitFor();
      },
      async () => {
        await page.evaluate(() => {
          const row = window.__velmMock!.view.rows.find((r) => r.app.id === 'tasks')!;
          Object.assign(row, { installed: { version: '3.0.1' }, state: 'upToDate', canOpen: true, canUninstall: true });
          window.dispatchEvent(new Event('focus'));
        });
        await card.getByText('Installed 3.0.1 · up to date').waitFor();
      },
    ]);
    expect(heard).toEqual([
      ['Downloading…'],
      [],
      [],
      [],
      [],
      [],
      ['Starting the installer…'],
      ['The installer is open. Finish it there; Velm updates by itself.'],
      ['Installed 3.0.1 · up to date'],
    ]);
    await page.close();
  });

  test('a failed install: its status and its text', async () => {
    const page = await openSample();
    const bar = 'article.card[data-app-id="tasks"] [role=progressbar]';
    const heard = await announcements(page, [
      downloadingStep(page, 'tasks', 0, bar),
      downloadingStep(page, 'tasks', 4_718_592, bar),
      async () => {
        await emit(page, { id: 'tasks', stage: 'failed', done: 0, total: 0, message: 'The download doesn’t match its checksum.' });
        await page.getByText('The download doesn’t match its checksum.').waitFor();
      },
    ]);
    expect(heard).toEqual([['Downloading…'], [], ['Not installed · latest 3.0.1', 'The download doesn’t match its checksum.']]);
    await page.close();
  });

  test('the program’s own update in the banner', async () => {
    const page = await openSample();
    const bar = '.banner [role=progressbar]';
    const heard = await announcements(page, [
      downloadingStep(page, '__velm__', 0, bar),
      downloadingStep(page, '__velm__', 3_000_000, bar),
      downloadingStep(page, '__velm__', 6_000_000, bar),
      async () => {
        await emit(page, { id: '__velm__', stage: 'failed', done: 0, total: 0, message: 'The download was cut off.' });
        await page.locator('.banner p.error').waitFor();
      },
    ]);
    expect(heard).toEqual([
      ['Downloading…'],
      [],
      [],
      ['You have 1.3.0. Velm will close while the installer runs.', 'The download was cut off.'],
    ]);
    await page.close();
  });

  test('the switch’s error when it appears', async () => {
    const page = await fixture.open({ view: sampleView(), answers: { set_notify: { error: 'Couldn’t create the tray icon.' } } });
    await page.locator('article.card').first().waitFor();
    const heard = await announcements(page, [
      async () => {
        await page.getByText('Notify me about updates').click();
        await page.locator('p.error').waitFor();
      },
    ]);
    expect(heard).toEqual([['Couldn’t create the tray icon.']]);
    await page.close();
  });

  test('the notices when they appear', async () => {
    const page = await fixture.open({ view: sampleView(), answers: { load_catalog: 'hold' } });
    await page.getByText('Loading…').waitFor();
    const heard = await announcements(page, [
      async () => {
        await page.evaluate(() => window.__velmMock!.release('load_catalog', { error: 'no network' }));
        await page.locator('.notice').waitFor();
      },
      async () => {
        await page.evaluate(() => {
          const mock = window.__velmMock!;
          mock.view.notice = 'offline';
          window.dispatchEvent(new Event('focus'));
        });
        await page.getByText('Showing the last list that was saved.', { exact: false }).waitFor();
      },
    ]);
    expect(heard).toEqual([
      ['Can’t reach quor.example and nothing is saved yet. Check your connection, then press ↻.'],
      ['Can’t reach quor.example. Showing the last list that was saved.'],
    ]);
    await page.close();
  });
});
