import { afterEach, describe, expect, test, vi } from 'vitest';
import { AppCard, type AppCardProps } from '../../src/AppCard';
import { AppContextMenu } from '../../src/AppContextMenu';
import { doubleClickMs } from '../../src/config';
import { BrandText } from '../../src/BrandText';
import { Isolate, isolated } from '../../src/isolated';
import { ProgressBar } from '../../src/ProgressBar';
import { ReleaseNotesDialog } from '../../src/ReleaseNotesDialog';
import { UninstallDialog } from '../../src/UninstallDialog';
import { MockBridge } from '../../src/mock/mockBridge';
import { sampleRows } from '../../src/mock/sampleCatalog';
import type { AppRow, BusyEntry } from '../../src/types';
import { $, buttonNamed, click, mount, rightClick, step, text } from './support';

function row(changes: Partial<AppRow> = {}, appChanges: Partial<AppRow['app']> = {}): AppRow {
  const base = sampleRows()[0];
  return { ...base, ...changes, app: { ...base.app, ...appChanges } };
}

function busy(stage: string, done = 0, total = 0): BusyEntry {
  return { id: 'notes', stage, done, total, message: null, since: 0 };
}

describe('BrandText', () => {
  test.each([
    ['quor Velm', '<span class="brand-a">q</span>uor Velm'],
    ['QUOR Sync', '<span class="brand-a">Q</span>UOR Sync'],
    ['quor and Quor', '<span class="brand-a">q</span>uor and <span class="brand-a">Q</span>uor'],
    ['quorquor', '<span class="brand-a">q</span>uor<span class="brand-a">q</span>uor'],
    ['Squorrel', 'S<span class="brand-a">q</span>uorrel'],
    ['Notes', 'Notes'],
    ['quo r', 'quo r'],
    ['', ''],
    ['a <b> & c', 'a &lt;b&gt; &amp; c'],
  ])('%j', async (input, html) => {
    const { root } = await mount(<BrandText text={input} />);
    expect(root.innerHTML).toBe(html);
    expect(root.textContent).toBe(input);
  });
});

describe('isolated texts', () => {
  // The line's words stay one text node when nothing needs isolating, so it is laid out as it always was.
  test.each([
    ['plain words', 'quor Notes', 'Open quor Notes', 1],
    ['digits and signs', '1.5.2-beta+7 (x86_64)', 'Open 1.5.2-beta+7 (x86_64)', 1],
    ['a left-to-right mark', 'Notes\u200e', 'Open Notes\u200e', 1],
    ['Hebrew letters', 'פתקים', 'Open <bdi>פתקים</bdi>', 2],
    ['Arabic digits', '٣٫٢', 'Open <bdi>٣٫٢</bdi>', 2],
    ['a right-to-left mark', 'Notes\u200f', 'Open <bdi>Notes\u200f</bdi>', 2],
    ['an override', 'Notes\u202e', 'Open <bdi>Notes\u202e</bdi>', 2],
    ['an isolate', '\u2067Notes', 'Open <bdi>\u2067Notes</bdi>', 2],
    ['a letter beyond the first plane', 'x\u{1e900}', 'Open <bdi>x\u{1e900}</bdi>', 2],
  ])('%s', async (_, name, html, nodes) => {
    const { root } = await mount(<p>{isolated`Open ${name}`}</p>);
    expect($(root, 'p').innerHTML).toBe(html);
    expect($(root, 'p').childNodes.length).toBe(nodes);
    expect(text(root)).toBe(`Open ${name}`);
  });

  test('one text that needs it isolates every text of the line', async () => {
    const { root } = await mount(<p>{isolated`Installed ${'1.4.0'} · update to ${'1.5\u202e'}`}</p>);
    expect($(root, 'p').innerHTML).toBe('Installed <bdi>1.4.0</bdi> · update to <bdi>1.5\u202e</bdi>');
  });

  test('Isolate wraps what it is given only when its text needs it', async () => {
    const plain = await mount(<Isolate text="quor Notes"><BrandText text="quor Notes" /></Isolate>);
    expect(plain.root.innerHTML).toBe('<span class="brand-a">q</span>uor Notes');
    const turned = await mount(<Isolate text={'quor Notes\u202e'}><BrandText text={'quor Notes\u202e'} /></Isolate>);
    expect(turned.root.innerHTML).toBe('<bdi><span class="brand-a">q</span>uor Notes\u202e</bdi>');
  });
});

describe('ProgressBar', () => {
  test.each([
    [0, 100, 0],
    [1, 3, 33],
    [50, 100, 50],
    [100, 100, 100],
    [150, 100, 100],
    [7, 0, 100],
  ])('%i of %i fills %i %%', async (done, total, percent) => {
    const { root } = await mount(<ProgressBar done={done} total={total} label="quor Notes download" />);
    const bar = $(root, '.bar');
    expect(bar.getAttribute('role')).toBe('progressbar');
    expect(bar.getAttribute('aria-label')).toBe('quor Notes download');
    expect(bar.getAttribute('aria-valuenow')).toBe(String(percent));
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(`${percent}%`);
  });
});

describe('AppCard', () => {
  const actions = () => ({
    onPrimary: vi.fn(),
    onCancel: vi.fn(),
    onStopWaiting: vi.fn(),
    onDetails: vi.fn(),
    onMenu: vi.fn(),
  });

  test.each<[string, AppRow, BusyEntry | undefined, string, string, boolean, string[]]>([
    ['not installed', row({ state: 'notInstalled', installed: null, canOpen: false }), undefined,
      'Install', 'Not installed · latest 2.1.0', true, []],
    ['update available', row({ state: 'updateAvailable', installed: { version: '2.0.1' } }), undefined,
      'Update', 'Installed 2.0.1 · update to 2.1.0', true, []],
    ['update over an unknown version', row({ state: 'updateAvailable', installed: { version: '' } }), undefined,
      'Update', 'Installed unknown version · update to 2.1.0', true, []],
    ['update with no installed record', row({ state: 'updateAvailable', installed: null }), undefined,
      'Update', 'Installed unknown version · update to 2.1.0', true, []],
    ['up to date', row({ state: 'upToDate', installed: { version: '2.1.0' } }), undefined,
      'Open', 'Installed 2.1.0 · up to date', true, []],
    ['up to date with an empty version', row({ state: 'upToDate', installed: { version: '' } }), undefined,
      'Open', 'Installed  · up to date', true, []],
    ['up to date without a program', row({ state: 'upToDate', canOpen: false }), undefined,
      'Open', 'Installed 2.1.0 · up to date', false, []],
    ['downloading', row({ state: 'notInstalled' }), busy('downloading', 25, 100),
      'Install', 'Downloading… 25%', false, ['Cancel']],
    ['launching', row({ state: 'notInstalled' }), busy('launching', 100, 100),
      'Install', 'Starting the installer…', false, []],
    ['waiting', row({ state: 'updateAvailable' }), busy('waiting', 100, 100),
      'Update', 'The installer is open. Finish it there; Velm updates by itself.', false, ['Stop waiting']],
    ['uninstalling', row({ state: 'upToDate' }), busy('uninstalling'),
      'Open', 'The uninstaller is open. Finish it there; Velm updates by itself.', false, ['Stop waiting']],
    ['an unknown stage', row({ state: 'upToDate' }), busy('paused'), 'Open', '', false, []],
  ])('%s', async (_, appRow, entry, label, status, enabled, extraButtons) => {
    const { root } = await mount(<AppCard row={appRow} busy={entry} {...actions()} />);
    const primary = $(root, 'button.primary') as HTMLButtonElement;
    expect(text(primary)).toBe(label);
    expect(primary.disabled).toBe(!enabled);
    expect(text($(root, '.status'))).toBe(status);
    expect([...root.querySelectorAll('button.secondary')].map(text)).toEqual(extraButtons);
    expect(root.querySelector('.bar') !== null).toBe(entry?.stage === 'downloading');
  });

  test('shows the tile letter upper-cased, the brand-marked name, the summary and the message', async () => {
    const appRow = row({}, { name: 'über quor', summary: 'Umlauts first' });
    const { root } = await mount(<AppCard row={appRow} message="Couldn't start the installer." {...actions()} />);
    expect(text($(root, '.tile'))).toBe('Ü');
    expect($(root, '.tile').getAttribute('aria-hidden')).toBe('true');
    expect($(root, '.name').innerHTML).toBe('über <span class="brand-a">q</span>uor');
    expect(text($(root, '.summary'))).toBe('Umlauts first');
    expect(text($(root, 'p.error'))).toBe("Couldn't start the installer.");
  });

  test('a name that starts with a character outside the basic plane keeps it whole on the tile', async () => {
    const { root } = await mount(<AppCard row={row({}, { name: '𝒬 Math' })} {...actions()} />);
    expect(text($(root, '.tile'))).toBe('𝒬');
  });

  test('buttons act without opening the details; the card opens them; a right-click opens the menu', async () => {
    const handlers = actions();
    const { root } = await mount(<AppCard row={row({ state: 'notInstalled' })} busy={busy('downloading', 1, 2)} {...handlers} />);
    click(buttonNamed(root, 'Cancel'));
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);
    expect(handlers.onDetails).not.toHaveBeenCalled();
    click($(root, '.summary'));
    expect(handlers.onDetails).toHaveBeenCalledTimes(1);
    const event = rightClick($(root, '.name'), 120, 340);
    expect(event.defaultPrevented).toBe(true);
    expect(handlers.onMenu).toHaveBeenCalledWith(120, 340, 'pointer');

    const idle: AppCardProps = { row: row({ state: 'notInstalled' }), ...actions() };
    const second = await mount(<AppCard {...idle} />);
    click($(second.root, 'button.primary'));
    expect(idle.onPrimary).toHaveBeenCalledTimes(1);
    expect(idle.onDetails).not.toHaveBeenCalled();

    const waiting: AppCardProps = { row: row(), busy: busy('waiting'), ...actions() };
    const third = await mount(<AppCard {...waiting} />);
    click(buttonNamed(third.root, 'Stop waiting'));
    expect(waiting.onStopWaiting).toHaveBeenCalledTimes(1);
    expect(waiting.onDetails).not.toHaveBeenCalled();
  });
});

describe('AppContextMenu', () => {
  const items = (root: HTMLElement) =>
    [...root.querySelectorAll<HTMLButtonElement>('[role=menuitem]')].map((item) => [text(item), !item.disabled]);

  test.each<[string, AppRow, (string | boolean)[][]]>([
    ['installed, can open and uninstall', row({ state: 'upToDate', canOpen: true, canUninstall: true }),
      [['Open quor Notes', true], ['Open web page', true], ['Release notes', true], ['Uninstall…', true]]],
    ['installed, can open, no uninstaller', row({ state: 'updateAvailable', canOpen: true, canUninstall: false }),
      [['Open quor Notes', true], ['Open web page', true], ['Release notes', true], ['Uninstall…', false]]],
    ['installed without a program', row({ state: 'upToDate', canOpen: false, canUninstall: false }),
      [['Not installed', false], ['Open web page', true], ['Release notes', true], ['Uninstall…', false]]],
    ['not installed', row({ state: 'notInstalled', installed: null, canOpen: true, canUninstall: true }),
      [['Not installed', false], ['Open web page', true], ['Release notes', true], ['Uninstall…', false]]],
    ['without a web page', row({}, { page: '' }),
      [['Open quor Notes', true], ['Open web page', false], ['Release notes', true], ['Uninstall…', true]]],
  ])('%s', async (_, appRow, expected) => {
    const noop = () => {};
    const { root } = await mount(
      <AppContextMenu menu={{ x: 10, y: 10, row: appRow, openedBy: 'pointer' }} onOpen={noop} onDetails={noop} onUninstall={noop} onClose={noop} />,
    );
    const menu = $(root, '.ctxmenu');
    expect(menu.getAttribute('role')).toBe('menu');
    expect(menu.getAttribute('aria-label')).toBe(appRow.app.name);
    expect(items(root)).toEqual(expected);
    expect(root.querySelector('[role=menuitem].danger')).toBe(root.querySelectorAll('[role=menuitem]')[3]);
  });

  test('each item closes the menu before it acts; the web page item calls open_page', async () => {
    const mock = new MockBridge();
    window.__VELM__ = mock;
    const order: string[] = [];
    const { root } = await mount(
      <AppContextMenu
        menu={{ x: 10, y: 10, row: row(), openedBy: 'pointer' }}
        onOpen={() => order.push('open')}
        onDetails={() => order.push('details')}
        onUninstall={() => order.push('uninstall')}
        onClose={() => order.push('close')}
      />,
    );
    for (const item of root.querySelectorAll('[role=menuitem]')) await step(() => click(item));
    expect(order).toEqual(['close', 'open', 'close', 'close', 'details', 'close', 'uninstall']);
    expect(mock.calls).toEqual([{ cmd: 'open_page', args: { url: 'https://quor.example/notes' } }]);
  });

  test('a press inside stops there; a right-click inside keeps the web view menu away but goes on', async () => {
    const { root } = await mount(
      <AppContextMenu menu={{ x: 10, y: 10, row: row(), openedBy: 'pointer' }} onOpen={vi.fn()} onDetails={vi.fn()} onUninstall={vi.fn()} onClose={vi.fn()} />,
    );
    const seenOutside: string[] = [];
    root.addEventListener('mousedown', () => seenOutside.push('mousedown'));
    root.addEventListener('contextmenu', () => seenOutside.push('contextmenu'));
    const item = $(root, '[role=menuitem]');
    item.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    const event = rightClick(item, 20, 20);
    expect(event.defaultPrevented).toBe(true);
    expect(seenOutside).toEqual(['contextmenu']);
  });
});

describe('dialogs', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  test('the uninstall dialog asks plainly and reports its two buttons', async () => {
    vi.useFakeTimers({ toFake: ['performance'] });
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    const { root } = await mount(<UninstallDialog row={row()} onConfirm={onConfirm} onClose={onClose} />);
    const dialog = $(root, '.scrim > .dialog');
    expect(dialog.getAttribute('role')).toBe('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-label')).toBe('Uninstall quor Notes');
    expect($(root, 'h2').innerHTML).toBe('Uninstall <span class="brand-a">q</span>uor Notes?');
    expect([...root.querySelectorAll('p.muted')].map(text)).toEqual([
      'Velm opens quor Notes’s own uninstaller and you finish it there. Windows may ask for approval first. Velm doesn’t remove anything itself.',
      'The uninstaller may offer to delete the app’s data, such as your library or settings. Leave that unticked if you want to keep them.',
    ]);
    click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    click(buttonNamed(root, 'Open uninstaller'));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    click(buttonNamed(root, 'Cancel'));
    expect(onClose).toHaveBeenCalledTimes(1);

    // The scrim closes it, but not with the second half of the double click that opened it.
    click($(root, '.scrim'));
    expect(onClose).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(doubleClickMs);
    for (const type of ['mousedown', 'mouseup', 'click']) {
      $(root, '.scrim').dispatchEvent(new MouseEvent(type, { bubbles: true, detail: 2 }));
    }
    expect(onClose).toHaveBeenCalledTimes(1);
    click($(root, '.scrim'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  test.each<[string, Partial<AppRow['app']>, Partial<AppRow['app']['release']>, string, string]>([
    ['notes with marks', {}, {}, 'Version 2.1.0 · released 2026-10-14 · 46.0 MB',
      'What’s new in 2.1\n\n• Faster start on large libraries\n• Export to PDF from the share menu\n• Fixes a crash when a note had no title\n\nThis release also brings the spell checker up to date with the system dictionaries.\n\n1. Back up your notes first.\n2. Then install the update.'],
    ['no notes', {}, { notes: null }, 'Version 2.1.0 · released 2026-10-14 · 46.0 MB', 'No release notes.'],
    ['empty notes', {}, { notes: '' }, 'Version 2.1.0 · released 2026-10-14 · 46.0 MB', 'No release notes.'],
    ['notes of heading marks only', {}, { notes: '##' }, 'Version 2.1.0 · released 2026-10-14 · 46.0 MB', ''],
    ['no date, small size', {}, { date: '', size: 700 }, 'Version 2.1.0 · released unknown · 1 KB', 'What’s new in 2.1'],
  ])('release notes: %s', async (_, appChanges, releaseChanges, line, notes) => {
    const base = row({}, appChanges);
    const appRow = { ...base, app: { ...base.app, release: { ...base.app.release, ...releaseChanges } } };
    const { root } = await mount(<ReleaseNotesDialog row={appRow} onClose={vi.fn()} />);
    expect($(root, '.dialog').getAttribute('aria-label')).toBe('quor Notes');
    expect($(root, 'h2').innerHTML).toBe('<span class="brand-a">q</span>uor Notes');
    expect(text($(root, 'p.muted'))).toBe(line);
    if (notes.includes('\n') || notes === '' || notes === 'No release notes.') expect(text($(root, 'pre'))).toBe(notes);
    else expect(text($(root, 'pre')).startsWith(notes)).toBe(true);
  });

  test('release notes: "Open page" calls open_page and stays open; without a page there is no such button', async () => {
    const mock = new MockBridge({ answers: { open_page: { error: 'Only https links can be opened.' } } });
    window.__VELM__ = mock;
    const onClose = vi.fn();
    const { root } = await mount(<ReleaseNotesDialog row={row()} onClose={onClose} />);
    await step(() => click(buttonNamed(root, 'Open page')));
    expect(mock.calls).toEqual([{ cmd: 'open_page', args: { url: 'https://quor.example/notes' } }]);
    expect(onClose).not.toHaveBeenCalled();
    expect(root.querySelector('.error')).toBeNull();
    click(buttonNamed(root, 'Close'));
    expect(onClose).toHaveBeenCalledTimes(1);

    const withoutPage = await mount(<ReleaseNotesDialog row={row({}, { page: '' })} onClose={onClose} />);
    expect([...withoutPage.root.querySelectorAll('button')].map(text)).toEqual(['Close']);
  });
});
