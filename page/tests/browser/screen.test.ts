// The built page in headless Chromium with the mock bridge: what a person
// sees and does. Screenshots of the main states go to test-artifacts/page/.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { sampleRows, sampleView } from '../../src/mock/sampleCatalog';
import type { CatalogView, ProgressEvent } from '../../src/types';
import { doubleClickMs } from '../../src/config';
import { artifactsDir, startPageFixture, type PageFixture } from '../support/pageFixture';

let fixture: PageFixture;

beforeAll(async () => {
  fixture = await startPageFixture();
  console.log(`screenshots go to ${artifactsDir}`);
});

afterAll(async () => {
  await fixture?.close();
});

async function openSample(view: CatalogView = sampleView(), viewport?: { width: number; height: number }) {
  const page = await fixture.open({ view }, viewport);
  await page.locator('article.card').first().waitFor();
  return page;
}

function card(page: Page, name: string) {
  return page.locator('article.card', { has: page.locator('.name', { hasText: name }) });
}

function emit(page: Page, payload: ProgressEvent) {
  return page.evaluate((p) => window.__velmMock!.emit('velm://progress', p), payload);
}

function calls(page: Page, cmd: string) {
  return page.evaluate((c) => window.__velmMock!.callsOf(c).map((call) => call.args), cmd);
}

function style(page: Page, selector: string, property: string) {
  return page.locator(selector).first().evaluate((element, p) => getComputedStyle(element).getPropertyValue(p), property);
}

async function menuBox(page: Page) {
  const box = await page.locator('.ctxmenu').boundingBox();
  if (!box) throw new Error('no menu on screen');
  return box;
}

describe('the main screen', () => {
  test('renders every state with the stylesheet applied', async () => {
    const page = await openSample();
    await fixture.screenshot(page, 'main');

    // Labels read in capitals while the texts keep their case.
    const install = card(page, 'quor Tasks').locator('button.primary');
    expect(await install.textContent()).toBe('Install');
    expect(await install.innerText()).toBe('INSTALL');
    const apps = page.locator('h3.section').first();
    expect(await apps.textContent()).toBe('Apps');
    expect(await apps.innerText()).toBe('APPS');

    const disabledOpen = card(page, 'quor Lab').locator('button.primary');
    expect(await disabledOpen.isDisabled()).toBe(true);

    const expected: [string, string, string][] = [
      ['body', 'background-color', 'rgb(18, 23, 43)'],
      ['body', 'color', 'rgb(232, 234, 242)'],
      ['body', 'font-size', '14px'],
      ['body', 'margin-top', '0px'],
      ['main', 'max-width', '640px'],
      ['h1', 'font-size', '26px'],
      ['.brand-a', 'color', 'rgb(47, 211, 184)'],
      ['.brand-a', 'text-decoration-line', 'underline'],
      ['.brand-a', 'text-underline-offset', '3px'],
      ['h3.section', 'text-transform', 'uppercase'],
      ['h3.section', 'letter-spacing', '1.44px'],
      ['h3.section', 'color', 'rgb(47, 211, 184)'],
      ['button.primary', 'text-transform', 'uppercase'],
      ['button.primary', 'background-color', 'rgb(47, 211, 184)'],
      ['button.primary', 'color', 'rgb(11, 16, 32)'],
      ['button.primary', 'min-width', '92px'],
      ['button.primary', 'font-size', '12.5px'],
      ['.banner', 'border-top-color', 'rgb(47, 211, 184)'],
      ['.card', 'background-color', 'rgb(27, 33, 56)'],
      ['.card', 'cursor', 'pointer'],
      ['.tile', 'width', '46px'],
      ['.tile', 'flex-shrink', '0'],
      ['.status', 'color', 'rgb(124, 130, 153)'],
      ['.icon-btn', 'width', '36px'],
      ['.icon-btn', 'height', '36px'],
      ['.switch-row input', 'accent-color', 'rgb(47, 211, 184)'],
      ['.hint', 'margin-left', '28px'],
      ['footer', 'text-align', 'center'],
      ['footer', 'font-size', '11.5px'],
    ];
    const seen = [];
    for (const [selector, property] of expected) seen.push([selector, property, await style(page, selector, property)]);
    expect(seen).toEqual(expected);

    expect(await disabledOpen.evaluate((element) => getComputedStyle(element).opacity)).toBe('0.45');
    expect(await disabledOpen.evaluate((element) => getComputedStyle(element).cursor)).toBe('default');
    // The hint sits under the switch's text, not under the box.
    const label = await page.locator('.switch-row').boundingBox();
    const box = await page.locator('.switch-row input').boundingBox();
    const hint = await page.locator('.hint').boundingBox();
    expect(hint!.x - label!.x).toBe(28);
    expect(box!.width).toBe(18);
    await page.close();
  });

  test('a catalogue of 200 apps shows every row', async () => {
    const rows = Array.from({ length: 200 }, (_, n) => ({
      ...sampleRows()[2],
      app: { ...sampleRows()[2].app, id: `app-${n}`, name: `quor App ${n}` },
    }));
    const page = await openSample({ ...sampleView(), rows });
    await page.waitForFunction(() => document.querySelectorAll('article.card').length === 200);
    expect(await page.locator('article.card .name').last().textContent()).toBe('quor App 199');
    await page.close();
  });

  test('hover colours apply to enabled buttons only', async () => {
    const page = await openSample();
    const enabled = card(page, 'quor Tasks').locator('button.primary');
    await enabled.hover();
    expect(await enabled.evaluate((element) => getComputedStyle(element).backgroundColor)).toBe('rgb(31, 168, 146)');
    const disabled = card(page, 'quor Lab').locator('button.primary');
    await disabled.hover();
    expect(await disabled.evaluate((element) => getComputedStyle(element).backgroundColor)).toBe('rgb(47, 211, 184)');
    const lab = card(page, 'quor Lab');
    expect(await lab.evaluate((element) => getComputedStyle(element).borderTopColor)).toBe('rgb(58, 67, 112)');
    await page.close();
  });

  test('the whole switch row toggles; a failed change turns it back and says why', async () => {
    const page = await fixture.open({ view: sampleView(), answers: { set_notify: { error: 'Couldn’t create the tray icon.' } } });
    await page.locator('article.card').first().waitFor();
    await page.getByText('Notify me about updates').click();
    await page.locator('p.error', { hasText: 'Couldn’t create the tray icon.' }).waitFor();
    expect(await page.locator('.switch-row input').isChecked()).toBe(false);
    expect(await calls(page, 'set_notify')).toEqual([{ on: true }]);
    await fixture.screenshot(page, 'notify-failed');
    await page.evaluate(() => window.__velmMock!.answer('set_notify', null));
    await page.getByText('Notify me about updates').click();
    await page.getByText('On: Velm stays in the system tray', { exact: false }).waitFor();
    expect(await page.locator('p.error').count()).toBe(0);
    expect(await page.locator('.switch-row input').isChecked()).toBe(true);
    await page.close();
  });

  test('keyboard focus shows an outline around buttons', async () => {
    const page = await openSample();
    await page.keyboard.press('Tab');
    const outline = await page.evaluate(() => {
      const focused = document.activeElement as HTMLElement;
      const style = getComputedStyle(focused);
      return [focused.className, style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset];
    });
    expect(outline).toEqual(['icon-btn', 'solid', '2px', 'rgb(232, 234, 242)', '2px']);
    await page.close();
  });

  test('the first screen before any answer', async () => {
    const page = await fixture.open({ view: sampleView(), answers: { load_catalog: 'hold', get_settings: 'hold' } });
    await page.getByText('Loading…').waitFor();
    expect(await page.locator('button.icon-btn').isDisabled()).toBe(true);
    expect(await page.locator('footer').textContent()).toBe(
      'quor Velm  · downloads come only from quor.example and the quor GitHub account, and are checked before they run',
    );
    await fixture.screenshot(page, 'loading');
    await page.close();
  });

  test('the unavailable notice after a failed load', async () => {
    const page = await fixture.open({ view: sampleView(), answers: { load_catalog: { error: 'no network' } } });
    await page.locator('.notice').waitFor();
    expect(await page.locator('.notice').textContent()).toBe(
      'Can’t reach quor.example and nothing is saved yet. Check your connection, then press ↻.',
    );
    await fixture.screenshot(page, 'unavailable');
    await page.close();
  });
});

describe('the context menu', () => {
  test('opens at the pointer and is pulled inside the window edges', async () => {
    const page = await openSample();
    const target = await card(page, 'quor Paint').boundingBox();
    const y = Math.round(target!.y + 20);
    await page.mouse.click(100, y, { button: 'right' });
    expect(await menuBox(page)).toEqual({ x: 100, y, width: 190, height: 146 });
    await fixture.screenshot(page, 'menu');

    await page.mouse.click(535, y, { button: 'right' });
    expect((await menuBox(page)).x).toBe(366);

    const low = await card(page, 'QUOR Sync').boundingBox();
    expect(low!.y + low!.height).toBeGreaterThan(712);
    await page.mouse.click(60, 710, { button: 'right' });
    expect((await menuBox(page)).y).toBe(608);
    await page.close();
  });

  test('disabled items use the hint colour; only an enabled uninstall item is red', async () => {
    const page = await openSample();
    const colourOf = (label: string) =>
      page.locator('.ctxmenu button', { hasText: label }).evaluate((element) => getComputedStyle(element).color);
    await card(page, 'quor Notes').click({ button: 'right' });
    expect(await colourOf('Uninstall…')).toBe('rgb(255, 138, 128)');
    expect(await colourOf('Open quor Notes')).toBe('rgb(232, 234, 242)');
    await card(page, 'QUOR Sync').click({ button: 'right' });
    expect(await colourOf('Uninstall…')).toBe('rgb(124, 130, 153)');
    expect(await colourOf('Open web page')).toBe('rgb(124, 130, 153)');
    expect(
      await page.locator('.ctxmenu button', { hasText: 'Uninstall…' }).evaluate((element) => getComputedStyle(element).opacity),
    ).toBe('0.45');
    await page.close();
  });

  test('a long name is cut with an ellipsis within the menu', async () => {
    const rows = sampleRows();
    rows[0] = { ...rows[0], app: { ...rows[0].app, name: 'quor Notes for people who write a great deal every day' } };
    const page = await openSample({ ...sampleView(), rows });
    await card(page, 'quor Notes for people').click({ button: 'right' });
    const item = page.locator('.ctxmenu button').first();
    const cut = await item.evaluate((element) => ({
      overflow: getComputedStyle(element).textOverflow,
      whiteSpace: getComputedStyle(element).whiteSpace,
      clipped: element.scrollWidth > element.clientWidth,
      height: element.getBoundingClientRect().height,
    }));
    expect(cut).toEqual({ overflow: 'ellipsis', whiteSpace: 'nowrap', clipped: true, height: 34 });
    expect((await menuBox(page)).width).toBe(190);
    await fixture.screenshot(page, 'menu-long-name');
    await page.close();
  });

  test.each<[string, (page: Page) => Promise<unknown>]>([
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['a scroll of the page', (page) => page.mouse.wheel(0, 200)],
    ['a resize of the window', (page) => page.setViewportSize({ width: 600, height: 700 })],
    ['the window losing focus', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    ['a press outside', (page) => page.mouse.click(280, 40)],
    ['a right-click outside the cards', (page) => page.locator('footer').click({ button: 'right' })],
  ])('closes on %s', async (_, action) => {
    const page = await openSample();
    await card(page, 'quor Notes').click({ button: 'right', position: { x: 120, y: 30 } });
    await page.locator('.ctxmenu').waitFor();
    await action(page);
    await page.locator('.ctxmenu').waitFor({ state: 'detached' });
    expect(await page.locator('.dialog').count()).toBe(0);
    await page.close();
  });

  test('stays open on a press inside it; an item closes it before acting', async () => {
    const page = await openSample();
    await card(page, 'quor Notes').click({ button: 'right', position: { x: 120, y: 30 } });
    // On the menu's padding, beside its items.
    const box = await menuBox(page);
    await page.mouse.click(box.x + 2, box.y + 2);
    expect(await page.locator('.ctxmenu').count()).toBe(1);
    await page.locator('.ctxmenu button', { hasText: 'Open web page' }).click();
    expect(await page.locator('.ctxmenu').count()).toBe(0);
    expect(await calls(page, 'open_page')).toEqual([{ url: 'https://quor.example/notes' }]);
    await page.close();
  });
});

describe('the context menu and the dialogs', () => {
  test.each<[string, (page: Page) => Promise<unknown>]>([
    ['Enter on the right-clicked card', (page) => page.keyboard.press('Enter')],
    [
      'Enter on another card',
      async (page) => {
        await card(page, 'quor Tasks').focus();
        await page.keyboard.press('Enter');
      },
    ],
  ])('a dialog opened by %s closes the menu', async (_, openDialog) => {
    const page = await openSample();
    await card(page, 'quor Notes').click({ button: 'right', position: { x: 120, y: 30 } });
    await page.locator('.ctxmenu').waitFor();
    await openDialog(page);
    await page.locator('.dialog').waitFor();
    expect(await page.locator('.ctxmenu').count()).toBe(0);
    await page.close();
  });

  test('a card that a refresh removes takes its open menu with it', async () => {
    const page = await openSample();
    await card(page, 'quor Paint').click({ button: 'right', position: { x: 120, y: 30 } });
    await page.locator('.ctxmenu').waitFor();
    await page.evaluate(() => {
      const mock = window.__velmMock!;
      mock.view.rows = mock.view.rows.filter((row) => row.app.id !== 'paint');
      window.dispatchEvent(new Event('focus'));
    });
    await card(page, 'quor Paint').waitFor({ state: 'detached' });
    expect(await page.locator('.ctxmenu').count()).toBe(0);
    await page.close();
  });

  test('a refresh that keeps the card keeps its menu', async () => {
    const page = await openSample();
    await card(page, 'quor Paint').click({ button: 'right', position: { x: 120, y: 30 } });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(() => window.__velmMock!.callsOf('refresh_installed').length === 1 && window.__velmMock!.settled);
    expect(await page.locator('.ctxmenu').count()).toBe(1);
    await page.close();
  });
});

describe('dialogs', () => {
  test.each<[string, (page: Page, x: number, y: number) => Promise<void>]>([
    ['a double click', (page, x, y) => page.mouse.dblclick(x, y)],
    [
      'two single clicks in quick succession',
      async (page, x, y) => {
        await page.mouse.click(x, y);
        await page.mouse.click(x, y);
      },
    ],
  ])('%s on a card opens its details and leaves them open; a later click on the scrim closes them', async (_, clicks) => {
    // Wide enough that the card's left end lies beside the dialog, on the scrim.
    const page = await openSample(sampleView(), { width: 1280, height: 760 });
    const target = await card(page, 'quor Paint').boundingBox();
    const x = target!.x + 12;
    const y = target!.y + target!.height / 2;
    await clicks(page, x, y);
    const dialog = page.locator('.dialog');
    await dialog.waitFor();
    const box = await dialog.boundingBox();
    expect(x < box!.x || y > box!.y + box!.height).toBe(true);
    await page.waitForTimeout(doubleClickMs);
    expect(await dialog.count()).toBe(1);
    await page.mouse.click(x, y);
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });


  /** Thirty installed apps of one look, so some card lies under any point of the window. */
  function installedAppsView(): CatalogView {
    const rows = Array.from({ length: 30 }, (_, n) => ({
      ...sampleRows()[0],
      app: { ...sampleRows()[0].app, id: `app-${n}`, name: `quor App ${String(n).padStart(2, '0')}` },
    }));
    return { ...sampleView(), velmUpdate: null, rows };
  }

  /** The centre of a button of a dialog, as the dialog of the first card shows it, opened and closed by keyboard. */
  async function dialogButtonCentre(page: Page, dialog: 'details' | 'uninstall', label: string) {
    const first = page.locator('article.card').first();
    await first.focus();
    if (dialog === 'details') {
      await page.keyboard.press('Enter');
    } else {
      await page.keyboard.press('Shift+F10');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
    }
    const box = (await page.locator('.dialog button', { hasText: label }).boundingBox())!;
    await page.locator('.dialog button', { hasText: dialog === 'details' ? 'Close' : 'Cancel' }).focus();
    await page.keyboard.press('Enter');
    await page.locator('.dialog').waitFor({ state: 'detached' });
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  }

  /** Scrolls the list until a card (not one of its buttons, with `anyPart` not even its own) lies under the point; gives its app id. */
  function scrollCardUnder(page: Page, point: { x: number; y: number }, anyPart = false) {
    return page.evaluate(
      ({ x, y, anyPart }) => {
        for (let top = 0; top < document.documentElement.scrollHeight; top += 4) {
          window.scrollTo(0, top);
          const hit = document.elementFromPoint(x, y);
          const card = hit?.closest<HTMLElement>('article.card');
          if (card && (anyPart || !hit!.closest('button'))) return card.dataset.appId!;
        }
        throw new Error(`no card comes under ${x}, ${y}`);
      },
      { ...point, anyPart },
    );
  }

  const windows = [
    { width: 800, height: 600 },
    { width: 560, height: 760 },
    { width: 1280, height: 800 },
  ];

  // The second press of the double click lands on what the dialog shows there.
  test.each(
    windows.flatMap((size) => [
      [`${size.width}×${size.height}`, 'Open uninstaller', size],
      [`${size.width}×${size.height}`, 'Cancel', size],
    ]) as [string, string, { width: number; height: number }][],
  )('at %s a double click on "Uninstall…" over where "%s" appears only opens the confirmation', async (_, label, size) => {
    const page = await openSample(installedAppsView(), size);
    const target = await dialogButtonCentre(page, 'uninstall', label);
    // The menu opens at the pointer; its fourth item's centre lies 124 px below that (border, padding, three items, half of one).
    const pointer = { x: target.x - 95, y: target.y - 124 };
    const id = await scrollCardUnder(page, pointer, true);
    await page.mouse.click(pointer.x, pointer.y, { button: 'right' });
    const item = (await page.locator('.ctxmenu button', { hasText: 'Uninstall…' }).boundingBox())!;
    expect(target.x > item.x && target.x < item.x + item.width && target.y > item.y && target.y < item.y + item.height).toBe(true);

    await page.mouse.dblclick(target.x, target.y);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await calls(page, 'uninstall_app')).toEqual([]);
    expect(await page.locator('.dialog').count()).toBe(1);
    expect(await page.locator('.dialog').getAttribute('aria-label')).toBe(`Uninstall quor App ${id.slice(4).padStart(2, '0')}`);
    const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button')?.textContent, target);
    expect(under).toBe(label);

    // Once the double click's time is over, one click acts at once.
    await page.waitForTimeout(doubleClickMs);
    await page.mouse.click(target.x, target.y);
    await page.locator('.dialog').waitFor({ state: 'detached' });
    expect(await calls(page, 'uninstall_app')).toEqual(label === 'Cancel' ? [] : [{ id }]);
    await page.close();
  });

  test.each(
    windows.flatMap((size) => [
      [`${size.width}×${size.height}`, 'Open page', size],
      [`${size.width}×${size.height}`, 'Close', size],
    ]) as [string, string, { width: number; height: number }][],
  )('at %s a double click on a card where its details put "%s" only opens them', async (_, label, size) => {
    const page = await openSample(installedAppsView(), size);
    const target = await dialogButtonCentre(page, 'details', label);
    const id = await scrollCardUnder(page, target);

    await page.mouse.dblclick(target.x, target.y);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await calls(page, 'open_page')).toEqual([]);
    expect(await page.locator('.dialog').count()).toBe(1);
    const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button')?.textContent, target);
    expect(under).toBe(label);

    await page.waitForTimeout(doubleClickMs);
    // A late press of the same click sequence (a slow double click, by a longer system setting) does nothing either.
    await page.mouse.down({ clickCount: 3 });
    await page.mouse.up({ clickCount: 3 });
    expect(await calls(page, 'open_page')).toEqual([]);
    expect(await page.locator('.dialog').count()).toBe(1);
    await page.mouse.click(target.x, target.y);
    if (label === 'Close') {
      await page.locator('.dialog').waitFor({ state: 'detached' });
      expect(await calls(page, 'open_page')).toEqual([]);
    } else {
      expect(await calls(page, 'open_page')).toEqual([{ url: 'https://quor.example/notes' }]);
      expect(await page.locator('.dialog').count()).toBe(1);
    }
    expect(id).toMatch(/^app-/);
    await page.close();
  });

  test('release notes open from the card and close from the scrim, not from inside', async () => {
    const page = await openSample();
    await card(page, 'quor Notes').locator('.summary').click();
    const dialog = page.locator('.dialog');
    await dialog.waitFor();
    expect(await dialog.getAttribute('aria-label')).toBe('quor Notes');
    expect(await page.locator('.dialog pre').evaluate((element) => getComputedStyle(element).whiteSpace)).toBe('pre-wrap');
    await fixture.screenshot(page, 'release-notes');
    await page.locator('.dialog pre').click();
    expect(await dialog.count()).toBe(1);
    // Long enough after the click that opened it not to be its second half.
    await page.waitForTimeout(doubleClickMs);
    await page.mouse.click(8, 8);
    expect(await dialog.count()).toBe(0);
    await page.close();
  });

  test('a dialog taller than 80 % of the window scrolls inside itself; long words wrap', async () => {
    const rows = sampleRows();
    const notes = Array.from({ length: 60 }, (_, i) => `- change number ${i}`).join('\n') + '\n\n' + 'x'.repeat(300);
    rows[0] = { ...rows[0], app: { ...rows[0].app, release: { ...rows[0].app.release, notes } } };
    const page = await openSample({ ...sampleView(), rows });
    await card(page, 'quor Notes').click();
    const sizes = await page.locator('.dialog').evaluate((element) => ({
      height: element.getBoundingClientRect().height,
      scrolls: element.scrollHeight > element.clientHeight,
      preFits: (element.querySelector('pre') as HTMLElement).scrollWidth <= (element.querySelector('pre') as HTMLElement).clientWidth,
    }));
    expect(sizes.height).toBeLessThanOrEqual(760 * 0.8);
    expect(sizes.scrolls).toBe(true);
    expect(sizes.preFits).toBe(true);
    await page.close();
  });

  test('uninstall asks first, then starts the uninstaller and waits for it', async () => {
    const page = await openSample();
    await card(page, 'quor Paint').click({ button: 'right', position: { x: 120, y: 30 } });
    await page.locator('.ctxmenu button', { hasText: 'Uninstall…' }).click();
    await page.locator('.dialog').waitFor();
    expect(await page.locator('.dialog').getAttribute('aria-label')).toBe('Uninstall quor Paint');
    await fixture.screenshot(page, 'uninstall-dialog');
    expect(await calls(page, 'uninstall_app')).toEqual([]);
    // Long enough after the click that opened it not to be its second half.
    await page.waitForTimeout(doubleClickMs);
    await page.locator('.dialog button', { hasText: 'Open uninstaller' }).click();
    expect(await page.locator('.dialog').count()).toBe(0);
    expect(await calls(page, 'uninstall_app')).toEqual([{ id: 'paint' }]);
    await emit(page, { id: 'paint', stage: 'uninstalling', done: 0, total: 0, message: null });
    await card(page, 'quor Paint').getByText('The uninstaller is open. Finish it there; Velm updates by itself.').waitFor();
    await page.close();
  });
});

describe('an install', () => {
  test('a progress event drives the card through downloading, launching and waiting', async () => {
    const page = await openSample();
    const tasks = card(page, 'quor Tasks');
    await tasks.locator('button.primary').click();
    expect(await calls(page, 'install_app')).toEqual([{ id: 'tasks' }]);
    expect(await page.locator('.dialog').count()).toBe(0);

    const total = 9_437_184;
    await emit(page, { id: 'tasks', stage: 'downloading', done: 0, total, message: null });
    await tasks.getByText('Downloading… 0%').waitFor();
    await emit(page, { id: 'tasks', stage: 'downloading', done: total / 2, total, message: null });
    await tasks.getByText('Downloading… 50%').waitFor();
    const bar = tasks.locator('[role=progressbar]');
    expect(await bar.getAttribute('aria-valuenow')).toBe('50');
    // The fill eases to its width; wait for it to arrive rather than timing it.
    await page.waitForFunction(() => {
      const fill = document.querySelector('.card [role=progressbar] > div') as HTMLElement;
      return fill && Math.abs(fill.getBoundingClientRect().width / fill.parentElement!.getBoundingClientRect().width - 0.5) < 0.01;
    });
    expect(await tasks.locator('button.primary').isDisabled()).toBe(true);
    expect(await tasks.locator('button.secondary').textContent()).toBe('Cancel');
    await fixture.screenshot(page, 'downloading');

    await emit(page, { id: 'tasks', stage: 'launching', done: total, total, message: null });
    await tasks.getByText('Starting the installer…').waitFor();
    expect(await tasks.locator('.bar, button.secondary').count()).toBe(0);
    await fixture.screenshot(page, 'launching');

    await emit(page, { id: 'tasks', stage: 'waiting', done: total, total, message: null });
    await tasks.getByText('The installer is open. Finish it there; Velm updates by itself.').waitFor();
    expect(await tasks.locator('button.secondary').textContent()).toBe('Stop waiting');
    await fixture.screenshot(page, 'waiting');

    // The installer finishes: the next poll sees the app and the card offers "Open".
    await page.evaluate(() => {
      const row = window.__velmMock!.view.rows.find((r) => r.app.id === 'tasks')!;
      Object.assign(row, { installed: { version: '3.0.1' }, state: 'upToDate', canOpen: true, canUninstall: true });
    });
    await tasks.getByText('Installed 3.0.1 · up to date').waitFor({ timeout: 20_000 });
    expect(await tasks.locator('button.primary').textContent()).toBe('Open');
    expect(await tasks.locator('button.primary').isEnabled()).toBe(true);
    await page.close();
  });

  test('a failed install shows its text; the own update shows its progress in the banner', async () => {
    const page = await openSample();
    await emit(page, { id: 'paint', stage: 'failed', done: 0, total: 0, message: 'The download doesn’t match its checksum.' });
    await card(page, 'quor Paint').locator('p.error').waitFor();
    await emit(page, { id: '__velm__', stage: 'downloading', done: 2_000_000, total: 5_767_168, message: null });
    await page.locator('.banner').getByText('Downloading… 34%').waitFor();
    expect(await page.locator('.banner button.primary').isDisabled()).toBe(true);
    await fixture.screenshot(page, 'failed-and-own-update');
    await page.locator('.banner button', { hasText: 'Cancel' }).click();
    expect(await calls(page, 'cancel_install')).toEqual([{ id: '__velm__' }]);
    await page.close();
  });
});
