import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { doubleClickMs } from '../../src/config';
import { sampleRows, sampleView } from '../../src/mock/sampleCatalog';
import type { AppRow, CatalogView, ProgressEvent } from '../../src/types';
import {
  $,
  advance,
  buttonNamed,
  cardOf,
  click,
  mountMainPage,
  rightClick,
  step,
  text,
  unusable,
  type MainPageScreen,
} from './support';

const start = new Date('2026-11-02T09:00:00Z').getTime();
const minutes = (n: number) => n * 60_000;
const waitingText = 'The installer is open. Finish it there; Velm updates by itself.';
const uninstallingText = 'The uninstaller is open. Finish it there; Velm updates by itself.';

function viewOf(rows: AppRow[], changes: Partial<CatalogView> = {}): CatalogView {
  return { rows, velmUpdate: null, velmVersion: '1.3.0', notice: null, noticeDetail: null, ...changes };
}

function notesRow(changes: Partial<AppRow> = {}): AppRow {
  return { ...sampleRows()[0], ...changes };
}

function event(id: string, stage: string, done = 0, total = 0, message: string | null = null): ProgressEvent {
  return { id, stage, done, total, message };
}

let screen: MainPageScreen | null = null;

async function open(view: CatalogView = sampleView(), options: Parameters<typeof mountMainPage>[0] = {}) {
  screen = await mountMainPage({ view, ...options });
  return screen;
}

function emit(s: MainPageScreen, payload: ProgressEvent) {
  return step(() => s.mock.emit('velm://progress', payload));
}

function status(s: MainPageScreen, name = 'quor Notes') {
  return text(cardOf(s.root, name).querySelector('.status'));
}

function focusWindow() {
  return step(() => window.dispatchEvent(new Event('focus')));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date', 'performance'] });
  vi.setSystemTime(start);
});

afterEach(async () => {
  await screen?.unmount();
  screen = null;
  vi.useRealTimers();
});

describe('opening', () => {
  test('before any answer: header, switch off, "Loading…" and the footer without a version', async () => {
    const s = await open(sampleView(), { answers: { load_catalog: 'hold', get_settings: 'hold' } });
    expect(text($(s.root, 'h1'))).toBe('quor Velm');
    expect($(s.root, 'h1').innerHTML).toBe('<span class="brand-a">q</span>uor Velm');
    expect(text($(s.root, '.tagline'))).toBe('Install, update and open the quor apps');
    const refresh = $(s.root, 'button.icon-btn') as HTMLButtonElement;
    expect([text(refresh), refresh.title, refresh.getAttribute('aria-label'), unusable(refresh)]).toEqual([
      '↻',
      'Check quor.example again',
      'Refresh',
      true,
    ]);
    expect(($(s.root, '.switch-row input') as HTMLInputElement).checked).toBe(false);
    expect(text($(s.root, '.switch-row'))).toBe('Notify me about updates');
    expect(text($(s.root, '.hint'))).toBe(
      'Off. Turn on to keep Velm in the system tray and get a Windows notification when an app you have installed has an update.',
    );
    expect(text($(s.root, 'p.muted.pad'))).toBe('Loading…');
    expect(s.root.querySelectorAll('section, .notice, .card').length).toBe(0);
    expect(text($(s.root, 'footer'))).toBe(
      'quor Velm  · downloads come only from quor.example and the quor GitHub account, and are checked before they run',
    );
    expect(s.mock.calls.map((call) => call.cmd)).toEqual(['load_catalog', 'get_settings']);
    expect(s.mock.listenerCount('velm://progress')).toBe(1);
  });

  test('the answers fill the screen: banner, sections by channel in catalogue order, switch, version', async () => {
    const rows = sampleRows();
    rows.push({ ...rows[2], app: { ...rows[2].app, id: 'nochannel', name: 'No channel', channel: '' } });
    rows.push({ ...rows[2], app: { ...rows[2].app, id: 'late', name: 'Late stable', channel: 'stable' } });
    const s = await open({ ...sampleView(), rows }, { notify: true });
    const sections = [...s.root.querySelectorAll('main > section:not(.banner)')].map((section) => [
      text(section.querySelector('h3.section')),
      [...section.querySelectorAll('.card .name')].map(text),
    ]);
    expect(sections).toEqual([
      ['Apps', ['quor Notes', 'quor Paint', 'quor Tasks', 'QUOR Sync', 'Late stable']],
      ['Beta', ['quor Atlas', 'quor Lab', 'No channel']],
    ]);
    expect(text($(s.root, '.banner h2'))).toBe('quor Velm 1.3.1 is available');
    expect(text($(s.root, '.banner .muted'))).toBe('You have 1.3.0. Velm will close while the installer runs.');
    expect(($(s.root, '.switch-row input') as HTMLInputElement).checked).toBe(true);
    expect(text($(s.root, '.hint'))).toBe(
      'On: Velm stays in the system tray (closing the window keeps it there), starts with Windows, and checks about twice a day.',
    );
    expect(unusable($(s.root, 'button.icon-btn'))).toBe(false);
    expect(s.root.textContent).not.toContain('Loading…');
    expect(text($(s.root, 'footer'))).toBe(
      'quor Velm 1.3.0 · downloads come only from quor.example and the quor GitHub account, and are checked before they run',
    );
  });

  test.each([
    ['only beta rows', viewOf([{ ...sampleRows()[4] }]), ['Beta'], false],
    ['only stable rows', viewOf([notesRow()]), ['Apps'], false],
    ['no rows, live', viewOf([]), [], true],
  ])('sections: %s', async (_, view, titles, emptyText) => {
    const s = await open(view);
    expect([...s.root.querySelectorAll('h3.section')].map(text)).toEqual(titles);
    expect(s.root.textContent?.includes('No apps to show yet.')).toBe(emptyText);
  });

  test.each([
    ['offline', 'Can’t reach quor.example. Showing the last list that was saved.', true],
    ['unavailable', 'Can’t reach quor.example and nothing is saved yet. Check your connection, then press ↻.', false],
    ['something else', null, false],
  ])('notice %s', async (notice, shown, withRows) => {
    const s = await open(viewOf(withRows ? [notesRow()] : [], { notice, noticeDetail: 'the detail that nobody sees' }));
    expect(s.root.querySelector('.notice') && text(s.root.querySelector('.notice'))).toBe(shown);
    expect(s.root.textContent).not.toContain('the detail that nobody sees');
    expect(s.root.textContent).not.toContain('No apps to show yet.');
  });

  test('a long list shows its first 24 rows at once and the rest right after', async () => {
    const rows = Array.from({ length: 30 }, (_, n) => ({
      ...sampleRows()[2],
      app: { ...sampleRows()[2].app, id: `app-${n}`, name: `App ${n}`, channel: n < 20 ? 'stable' : 'beta' },
    }));
    const s = await open(viewOf(rows));
    const names = () => [...s.root.querySelectorAll('.card .name')].map(text);
    expect(names()).toEqual(rows.slice(0, 24).map((row) => row.app.name));
    expect([...s.root.querySelectorAll('h3.section')].map(text)).toEqual(['Apps', 'Beta']);
    await advance(250);
    expect(names()).toEqual(rows.map((row) => row.app.name));
  });

  test('a failed get_settings leaves the switch off', async () => {
    const s = await open(sampleView(), { notify: true, answers: { get_settings: { error: 'no' } } });
    expect(($(s.root, '.switch-row input') as HTMLInputElement).checked).toBe(false);
    expect(s.root.querySelector('.error')).toBeNull();
  });

  test('a focus during the first load shows the empty view until load_catalog answers', async () => {
    const s = await open(sampleView(), { answers: { load_catalog: 'hold', refresh_installed: { value: viewOf([]) } } });
    expect(s.root.textContent).toContain('Loading…');
    await focusWindow();
    expect(s.root.textContent).not.toContain('Loading…');
    expect(s.root.textContent).toContain('No apps to show yet.');
    expect(unusable($(s.root, 'button.icon-btn'))).toBe(true);
    await step(() => s.mock.release('load_catalog'));
    expect(s.root.textContent).not.toContain('No apps to show yet.');
    expect(s.root.querySelectorAll('.card').length).toBe(6);
    expect(unusable($(s.root, 'button.icon-btn'))).toBe(false);
  });

  test('leaving removes the listener, the focus refresh and the poll', async () => {
    const s = await open();
    await emit(s, event('notes', 'waiting', 1, 1));
    await s.unmount();
    screen = null;
    expect(s.mock.listenerCount('velm://progress')).toBe(0);
    const before = s.mock.calls.length;
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(10_000);
    expect(s.mock.calls.length).toBe(before);
  });
});

describe('reload', () => {
  test('a failed reload after a good one gives the fallback view; the button is usable again', async () => {
    const s = await open();
    await emit(s, event('__velm__', 'waiting', 5, 5));
    s.mock.answer('load_catalog', 'hold');
    await step(() => click($(s.root, 'button.icon-btn')));
    expect(unusable($(s.root, 'button.icon-btn'))).toBe(true);
    await step(() => click($(s.root, 'button.icon-btn')));
    // The old view stays while the call runs.
    expect(s.root.querySelectorAll('.card').length).toBe(6);
    await step(() => s.mock.release('load_catalog', { error: 'the backend went away' }));
    expect(s.root.querySelectorAll('.card, .banner').length).toBe(0);
    expect(text($(s.root, '.notice'))).toBe(
      'Can’t reach quor.example and nothing is saved yet. Check your connection, then press ↻.',
    );
    expect(s.root.textContent).not.toContain('No apps to show yet.');
    expect(s.root.textContent).not.toContain('the backend went away');
    expect(text($(s.root, 'footer')).startsWith('quor Velm  · downloads')).toBe(true);
    expect(unusable($(s.root, 'button.icon-btn'))).toBe(false);
    expect(s.mock.callsOf('load_catalog').length).toBe(2);
  });

  test('a failed refresh_installed changes nothing', async () => {
    const s = await open();
    s.mock.answer('refresh_installed', { error: 'registry trouble' });
    await focusWindow();
    expect(s.root.querySelectorAll('.card').length).toBe(6);
    expect(s.root.textContent).not.toContain('registry trouble');
  });
});

describe('progress events', () => {
  test('non-final events replace the entry and keep its start; final ones remove it', async () => {
    const s = await open();
    await emit(s, event('notes', 'downloading', 0, 200));
    expect(status(s)).toBe('Downloading… 0%');
    await emit(s, event('notes', 'downloading', 150, 200));
    expect(status(s)).toBe('Downloading… 75%');
    expect(cardOf(s.root, 'quor Notes').querySelector('[role=progressbar]')?.getAttribute('aria-valuenow')).toBe('75');
    expect(($(cardOf(s.root, 'quor Notes'), 'button.primary') as HTMLButtonElement).disabled).toBe(true);
    await emit(s, event('notes', 'launching', 200, 200));
    expect(status(s)).toBe('Starting the installer…');
    expect(cardOf(s.root, 'quor Notes').querySelectorAll('.bar, button.secondary').length).toBe(0);
    await emit(s, event('notes', 'cancelled'));
    expect(status(s)).toBe('Installed 2.1.0 · up to date');
  });

  test.each([
    ['failed with a text', event('tasks', 'failed', 0, 0, 'The file’s checksum does not match.'), 'The file’s checksum does not match.'],
    ['failed without a text', event('tasks', 'failed', 0, 0, null), 'Install failed.'],
    ['failed with an empty text', event('tasks', 'failed', 0, 0, ''), null],
    ['cancelled', event('tasks', 'cancelled'), 'an earlier message'],
    ['downloading', event('tasks', 'downloading', 0, 10), null],
    ['a stage the page does not know', event('tasks', 'verifying', 0, 10), null],
  ])('%s: the message afterwards', async (_, payload, message) => {
    const s = await open(sampleView(), { answers: { install_app: { error: 'an earlier message' } } });
    await step(() => click($(cardOf(s.root, 'quor Tasks'), 'button.primary')));
    expect(text(cardOf(s.root, 'quor Tasks').querySelector('p.error'))).toBe('an earlier message');
    await emit(s, payload);
    const shown = cardOf(s.root, 'quor Tasks').querySelector('p.error');
    expect(shown && text(shown)).toBe(message);
  });

  test('an unknown stage makes the card busy with an empty status, and the poll does not wait for it', async () => {
    const s = await open();
    await emit(s, event('notes', 'verifying', 1, 2));
    expect(status(s)).toBe('');
    expect(($(cardOf(s.root, 'quor Notes'), 'button.primary') as HTMLButtonElement).disabled).toBe(true);
    await advance(6000);
    expect(s.mock.callsOf('refresh_installed').length).toBe(0);
  });

  test('events of another id, of an id without a row, and payloads that are not events change no card', async () => {
    const s = await open();
    await emit(s, event('paint', 'downloading', 1, 2));
    await emit(s, event('no-such-app', 'waiting', 1, 1));
    await step(() => s.mock.emit('velm://progress', null));
    await step(() => s.mock.emit('velm://progress', 'downloading'));
    expect(status(s)).toBe('Installed 2.1.0 · up to date');
    expect(status(s, 'quor Paint')).toBe('Downloading… 50%');
  });
});

describe('the view rule', () => {
  test.each([
    ['waiting, then up to date', 'waiting', 'upToDate', false],
    ['waiting, still an update', 'waiting', 'updateAvailable', true],
    ['waiting, not installed', 'waiting', 'notInstalled', true],
    ['uninstalling, then gone', 'uninstalling', 'notInstalled', false],
    ['uninstalling, still there', 'uninstalling', 'upToDate', true],
    ['launching, then up to date', 'launching', 'upToDate', true],
    ['downloading, then up to date', 'downloading', 'upToDate', true],
  ])('%s', async (_, stage, stateAfter, stillBusy) => {
    const s = await open(viewOf([notesRow({ state: 'updateAvailable' })]));
    await emit(s, event('notes', stage, 10, 10));
    s.mock.view = viewOf([notesRow({ state: stateAfter })]);
    await focusWindow();
    expect(($(s.root, 'button.primary') as HTMLButtonElement).disabled).toBe(stillBusy);
  });

  test('the own update has no row, so no view ends its entry', async () => {
    const s = await open();
    await emit(s, event('__velm__', 'waiting', 5, 5));
    await focusWindow();
    expect(text($(s.root, '.banner .muted'))).toBe(waitingText);
    expect(unusable($(s.root, '.banner button.primary'))).toBe(true);
  });
});

describe('the poll', () => {
  test('costs nothing while nothing waits; one refresh per tick however many wait', async () => {
    const s = await open();
    await emit(s, event('paint', 'downloading', 0, 10));
    await advance(10_000);
    expect(s.mock.callsOf('refresh_installed').length).toBe(0);
    await emit(s, event('notes', 'uninstalling'));
    await emit(s, event('paint', 'waiting', 10, 10));
    await emit(s, event('__velm__', 'waiting', 10, 10));
    await advance(2000);
    expect(s.mock.callsOf('refresh_installed').length).toBe(1);
    await advance(4000);
    expect(s.mock.callsOf('refresh_installed').length).toBe(3);
  });

  test('gives up strictly more than 30 minutes after the first event, download time included', async () => {
    const s = await open();
    await emit(s, event('tasks', 'downloading', 0, 100));
    await advance(minutes(10));
    await emit(s, event('tasks', 'launching', 100, 100));
    await emit(s, event('tasks', 'waiting', 100, 100));
    await advance(minutes(20));
    // Exactly 30 minutes after the first event: still waiting.
    expect(status(s, 'quor Tasks')).toBe(waitingText);
    await advance(2000);
    expect(status(s, 'quor Tasks')).toBe('Not installed · latest 3.0.1');
    const refreshes = s.mock.callsOf('refresh_installed').length;
    await advance(10_000);
    expect(s.mock.callsOf('refresh_installed').length).toBe(refreshes);
  });

  test('an uninstall the user abandons is dropped after 30 minutes, the own update too', async () => {
    const s = await open();
    await emit(s, event('notes', 'uninstalling'));
    await emit(s, event('__velm__', 'downloading', 0, 10));
    await advance(minutes(5));
    await emit(s, event('__velm__', 'waiting', 10, 10));
    await advance(minutes(25) + 2000);
    expect(status(s)).toBe('Installed 2.1.0 · up to date');
    expect(text($(s.root, '.banner .muted'))).toBe('You have 1.3.0. Velm will close while the installer runs.');
  });

  test('a new operation after a removal starts a new clock', async () => {
    const s = await open();
    await emit(s, event('tasks', 'downloading', 0, 10));
    await emit(s, event('tasks', 'failed', 0, 0, 'Network down.'));
    await advance(minutes(20));
    await emit(s, event('tasks', 'downloading', 0, 10));
    await emit(s, event('tasks', 'waiting', 10, 10));
    await advance(minutes(20));
    expect(status(s, 'quor Tasks')).toBe(waitingText);
  });

  test('"Stop waiting" drops the entry at once and refreshes', async () => {
    const s = await open();
    await emit(s, event('paint', 'waiting', 10, 10));
    await step(() => click(buttonNamed(cardOf(s.root, 'quor Paint'), 'Stop waiting')));
    expect(status(s, 'quor Paint')).toBe('Installed 1.4.0 · update to 1.5.2');
    expect(s.mock.callsOf('refresh_installed').length).toBe(1);
  });
});

describe('actions', () => {
  test.each([
    ['Install on a row that is not installed', 'quor Tasks', 'install_app', 'tasks'],
    ['Update on a row with an update', 'quor Paint', 'install_app', 'paint'],
    ['Open on an up-to-date row', 'quor Notes', 'open_app', 'notes'],
  ])('%s', async (_, name, cmd, id) => {
    const s = await open();
    await step(() => click($(cardOf(s.root, name), 'button.primary')));
    expect(s.mock.calls.at(-1)).toEqual({ cmd, args: { id } });
    expect(s.root.querySelector('.dialog')).toBeNull();
  });

  test.each([
    ['a text', 'That install is already in progress.', 'That install is already in progress.'],
    ['an error object', new Error('Bridge broke.'), 'Bridge broke.'],
    ['anything else', 17, 'Something went wrong.'],
  ])('a rejection with %s shows under the card until the next action', async (_, reason, shown) => {
    const s = await open(sampleView(), { answers: { install_app: { error: reason } } });
    await step(() => click($(cardOf(s.root, 'quor Paint'), 'button.primary')));
    expect(text(cardOf(s.root, 'quor Paint').querySelector('p.error'))).toBe(shown);
    expect(cardOf(s.root, 'quor Notes').querySelector('p.error')).toBeNull();
    s.mock.answer('install_app', 'hold');
    await step(() => click($(cardOf(s.root, 'quor Paint'), 'button.primary')));
    expect(cardOf(s.root, 'quor Paint').querySelector('p.error')).toBeNull();
  });

  test('"Cancel" on a downloading card calls cancel_install without waiting for it', async () => {
    const s = await open(sampleView(), { answers: { cancel_install: { error: 'ignored' } } });
    await emit(s, event('tasks', 'downloading', 1, 10));
    await step(() => click(buttonNamed(cardOf(s.root, 'quor Tasks'), 'Cancel')));
    expect(s.mock.calls.at(-1)).toEqual({ cmd: 'cancel_install', args: { id: 'tasks' } });
    expect(status(s, 'quor Tasks')).toBe('Downloading… 10%');
    expect(s.root.textContent).not.toContain('ignored');
  });

  test('the banner: own update, its progress, cancel and message', async () => {
    const s = await open(sampleView(), { answers: { install_velm: { error: 'No newer version of Velm is published.' } } });
    await step(() => click(buttonNamed(s.root, 'Update quor Velm')));
    expect(s.mock.calls.at(-1)).toEqual({ cmd: 'install_velm', args: {} });
    expect(text($(s.root, '.banner p.error'))).toBe('No newer version of Velm is published.');
    await emit(s, event('__velm__', 'downloading', 30, 60));
    expect(s.root.querySelector('.banner p.error')).toBeNull();
    expect(text($(s.root, '.banner .muted'))).toBe('Downloading… 50%');
    expect($(s.root, '.banner [role=progressbar]').getAttribute('aria-valuenow')).toBe('50');
    expect(unusable(buttonNamed(s.root, 'Update quor Velm'))).toBe(true);
    await step(() => click(buttonNamed(s.root, 'Update quor Velm')));
    expect(s.mock.callsOf('install_velm').length).toBe(1);
    await step(() => click(buttonNamed($(s.root, '.banner'), 'Cancel')));
    expect(s.mock.calls.at(-1)).toEqual({ cmd: 'cancel_install', args: { id: '__velm__' } });
    await emit(s, event('__velm__', 'launching', 60, 60));
    expect(text($(s.root, '.banner .muted'))).toBe('Starting the installer…');
    expect(s.root.querySelectorAll('.banner .bar').length).toBe(0);
    expect([...s.root.querySelectorAll('.banner button')].map(text)).toEqual(['Update quor Velm']);
    await emit(s, event('__velm__', 'cancelled'));
    expect(unusable(buttonNamed(s.root, 'Update quor Velm'))).toBe(false);
  });
});

describe('the notify switch', () => {
  const checkbox = (s: MainPageScreen) => $(s.root, '.switch-row input') as HTMLInputElement;
  const toggle = (s: MainPageScreen) => step(() => checkbox(s).click());

  test('turns at once, sends set_notify, and goes back with the error shown when it fails', async () => {
    const s = await open(sampleView(), { answers: { set_notify: 'hold' } });
    await toggle(s);
    expect(checkbox(s).checked).toBe(true);
    expect(text($(s.root, '.hint')).startsWith('On:')).toBe(true);
    expect(s.mock.calls.at(-1)).toEqual({ cmd: 'set_notify', args: { on: true } });
    await step(() => s.mock.release('set_notify', { error: 'Couldn’t create the tray icon.' }));
    expect(checkbox(s).checked).toBe(false);
    expect(text($(s.root, '.hint + [aria-live] > p.error'))).toBe('Couldn’t create the tray icon.');
    s.mock.answer('set_notify', null);
    await toggle(s);
    expect(checkbox(s).checked).toBe(true);
    expect(s.root.querySelector('p.error')).toBeNull();
  });

  test('two quick toggles: each failure sets the opposite of what its own call sent', async () => {
    const s = await open(sampleView(), { answers: { set_notify: 'hold' } });
    await toggle(s);
    await toggle(s);
    expect(s.mock.callsOf('set_notify').map((call) => call.args.on)).toEqual([true, false]);
    expect(checkbox(s).checked).toBe(false);
    await step(() => s.mock.release('set_notify', { error: 'first failed' }));
    expect(checkbox(s).checked).toBe(false);
    await step(() => s.mock.release('set_notify', { error: 'second failed' }));
    expect(checkbox(s).checked).toBe(true);
    expect(text($(s.root, 'p.error'))).toBe('second failed');
  });
});

describe('menu and dialogs', () => {
  async function openMenu(s: MainPageScreen, name: string, x = 100, y = 120) {
    await step(() => rightClick($(cardOf(s.root, name), '.summary'), x, y));
  }

  test('a right-click on a card opens its menu at the pointer; one on another card replaces it', async () => {
    const s = await open();
    await openMenu(s, 'quor Notes', 100, 120);
    const menu = $(s.root, '.ctxmenu');
    expect([menu.style.left, menu.style.top, menu.style.width]).toEqual(['100px', '120px', '190px']);
    expect(menu.getAttribute('aria-label')).toBe('quor Notes');
    await openMenu(s, 'quor Tasks', 50, 60);
    expect(s.root.querySelectorAll('.ctxmenu').length).toBe(1);
    expect($(s.root, '.ctxmenu').getAttribute('aria-label')).toBe('quor Tasks');
    expect(s.root.querySelector('.dialog')).toBeNull();
  });

  test.each<[string, () => void]>([
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a press elsewhere', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['a scroll of an inner element', () => document.querySelector('footer')!.dispatchEvent(new Event('scroll'))],
    ['a resize', () => window.dispatchEvent(new Event('resize'))],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
    ['a right-click in main outside the cards', () => rightClick(document.querySelector('footer')!, 5, 5)],
    ['a right-click in the menu', () => rightClick(document.querySelector('.ctxmenu [role=menuitem]')!, 5, 5)],
  ])('%s closes the menu', async (_, action) => {
    const s = await open();
    await openMenu(s, 'quor Notes');
    await step(action);
    expect(s.root.querySelector('.ctxmenu')).toBeNull();
  });

  test.each<[string, () => void]>([
    ['another key', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))],
    ['a press inside the menu', () => document.querySelector('.ctxmenu [role=menuitem]')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ])('%s leaves the menu open', async (_, action) => {
    const s = await open();
    await openMenu(s, 'quor Notes');
    await step(action);
    expect(s.root.querySelector('.ctxmenu')).not.toBeNull();
  });

  test('closed menus leave no listeners behind', async () => {
    const added = vi.spyOn(window, 'addEventListener');
    const removed = vi.spyOn(window, 'removeEventListener');
    const s = await open();
    added.mockClear();
    await openMenu(s, 'quor Notes');
    await openMenu(s, 'quor Paint');
    await step(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    const names = (spy: typeof added) => spy.mock.calls.map((call) => String(call[0])).sort();
    expect(names(added)).toEqual(names(removed).slice(-names(added).length));
    expect(names(added)).toHaveLength(10);
  });

  test('menu items: open, release notes, uninstall with its confirmation', async () => {
    const s = await open();
    await openMenu(s, 'quor Notes');
    await step(() => click(buttonNamed(s.root, 'Open quor Notes')));
    expect(s.root.querySelector('.ctxmenu')).toBeNull();
    expect(s.mock.calls.at(-1)).toEqual({ cmd: 'open_app', args: { id: 'notes' } });

    await openMenu(s, 'quor Notes');
    await step(() => click(buttonNamed(s.root, 'Release notes')));
    expect(s.root.querySelector('.ctxmenu')).toBeNull();
    expect($(s.root, '.dialog').getAttribute('aria-label')).toBe('quor Notes');
    await advance(doubleClickMs);
    await step(() => click($(s.root, '.scrim')));
    expect(s.root.querySelector('.dialog')).toBeNull();

    await openMenu(s, 'quor Notes');
    await step(() => click(buttonNamed(s.root, 'Uninstall…')));
    expect($(s.root, '.dialog').getAttribute('aria-label')).toBe('Uninstall quor Notes');
    expect(s.mock.callsOf('uninstall_app').length).toBe(0);
    await step(() => click(buttonNamed(s.root, 'Open uninstaller')));
    expect(s.root.querySelector('.dialog')).toBeNull();
    expect(s.mock.calls.at(-1)).toEqual({ cmd: 'uninstall_app', args: { id: 'notes' } });
  });

  test('a failed uninstall or open from the menu shows its text under the card', async () => {
    const s = await open(sampleView(), {
      answers: {
        uninstall_app: { error: "Velm can't find this app's uninstaller. Use Windows Settings > Apps to remove it." },
        open_app: { error: 'The app’s program is missing.' },
      },
    });
    await openMenu(s, 'quor Paint');
    await step(() => click(buttonNamed(s.root, 'Uninstall…')));
    await step(() => click(buttonNamed(s.root, 'Open uninstaller')));
    expect(text(cardOf(s.root, 'quor Paint').querySelector('p.error'))).toBe(
      "Velm can't find this app's uninstaller. Use Windows Settings > Apps to remove it.",
    );
    await openMenu(s, 'quor Paint');
    await step(() => click(buttonNamed(s.root, 'Open quor Paint')));
    expect(text(cardOf(s.root, 'quor Paint').querySelector('p.error'))).toBe('The app’s program is missing.');
  });

  test('the uninstall dialog closes from "Cancel" and the scrim without starting anything', async () => {
    const s = await open();
    for (const close of [() => click(buttonNamed(s.root, 'Cancel')), () => click($(s.root, '.scrim'))]) {
      await openMenu(s, 'quor Notes');
      await step(() => click(buttonNamed(s.root, 'Uninstall…')));
      await step(() => click($(s.root, '.dialog p')));
      expect(s.root.querySelector('.dialog')).not.toBeNull();
      await advance(doubleClickMs);
      await step(close);
      expect(s.root.querySelector('.dialog')).toBeNull();
    }
    expect(s.mock.callsOf('uninstall_app').length).toBe(0);
  });

  test('an uninstall stays "uninstalling" until a refresh shows the app gone', async () => {
    const s = await open();
    await emit(s, event('notes', 'uninstalling'));
    expect(status(s)).toBe(uninstallingText);
    await advance(2000);
    expect(status(s)).toBe(uninstallingText);
    s.mock.view = viewOf([notesRow({ state: 'notInstalled', installed: null, canOpen: false, canUninstall: false })]);
    await advance(2000);
    expect(status(s)).toBe('Not installed · latest 2.1.0');
  });

  test('the details dialog keeps the row it opened with while the view refreshes', async () => {
    const s = await open();
    await step(() => click($(cardOf(s.root, 'quor Paint'), '.summary')));
    expect(text($(s.root, '.dialog p.muted'))).toBe('Version 1.5.2 · released 2026-10-14 · 125.0 MB');
    const rows = sampleRows();
    rows[1] = { ...rows[1], app: { ...rows[1].app, release: { ...rows[1].app.release, versionName: '1.6.0' } } };
    s.mock.view = viewOf(rows);
    await focusWindow();
    expect(text($(cardOf(s.root, 'quor Paint'), '.status'))).toBe('Installed 1.4.0 · update to 1.6.0');
    expect(text($(s.root, '.dialog p.muted'))).toBe('Version 1.5.2 · released 2026-10-14 · 125.0 MB');
  });
});
