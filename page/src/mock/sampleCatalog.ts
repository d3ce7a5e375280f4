// A catalogue view that shows every state the page knows, for the development
// server and the tests.
import type { AppEntry, AppRow, CatalogView, ReleaseInfo } from '../types';

function release(versionName: string, size: number, notes: string | null, date = '2026-10-14'): ReleaseInfo {
  return {
    versionName,
    url: `https://quor.example/releases/${versionName}/setup.exe`,
    sha256: 'a'.repeat(64),
    size,
    date,
    notes,
    uninstallName: 'quor',
  };
}

function app(id: string, name: string, channel: string, summary: string, page: string, rel: ReleaseInfo): AppEntry {
  return { id, name, channel, summary, page, release: rel };
}

export const markdownNotes = [
  '## What’s new in 2.1',
  '',
  '- **Faster** start on large libraries',
  '* Export to `PDF` from the share menu',
  '- Fixes a crash when a note had no title',
  '',
  'This release also brings the spell checker',
  'up to date with the system dictionaries.',
  '',
  '',
  '1. Back up your notes first.',
  '2. Then install the update.',
].join('\r\n');

export function sampleRows(): AppRow[] {
  return [
    {
      app: app('notes', 'quor Notes', 'stable', 'Notes that stay on your computer', 'https://quor.example/notes',
        release('2.1.0', 48_234_496, markdownNotes)),
      installed: { version: '2.1.0' },
      state: 'upToDate',
      canOpen: true,
      canUninstall: true,
    },
    {
      app: app('paint', 'quor Paint', 'stable', 'Draw, paint and retouch photos', 'https://quor.example/paint',
        release('1.5.2', 131_072_000, 'Brushes now follow **pen pressure**.\n\nThe `Export` dialog remembers the last folder.')),
      installed: { version: '1.4.0' },
      state: 'updateAvailable',
      canOpen: true,
      canUninstall: true,
    },
    {
      app: app('tasks', 'quor Tasks', 'stable', 'Lists, reminders and a calendar view', 'https://quor.example/tasks',
        release('3.0.1', 9_437_184, null)),
      installed: null,
      state: 'notInstalled',
      canOpen: false,
      canUninstall: false,
    },
    {
      app: app('sync', 'QUOR Sync', 'stable', 'Keeps your folders the same on every computer', '',
        release('0.9.4', 1_310_720, '### Fixes\n- Resumes after sleep\n- Quieter log', '')),
      installed: { version: '' },
      state: 'updateAvailable',
      canOpen: true,
      canUninstall: false,
    },
    {
      app: app('atlas', 'quor Atlas', 'beta', 'Maps you can use offline (preview)', 'https://quor.example/atlas',
        release('0.3.0-beta.2', 262_144_000, 'Early preview: expect rough edges.')),
      installed: null,
      state: 'notInstalled',
      canOpen: false,
      canUninstall: false,
    },
    {
      app: app('lab', 'quor Lab', 'Stable',
        'Experiments that may become apps', 'https://quor.example/lab', release('0.1.0', 512, '')),
      installed: { version: '0.1.0' },
      state: 'upToDate',
      canOpen: false,
      canUninstall: false,
    },
  ];
}

export function sampleView(): CatalogView {
  return {
    rows: sampleRows(),
    velmUpdate: { release: { ...release('1.3.1', 5_767_168, 'Faster start.'), uninstallName: '' }, current: '1.3.0' },
    velmVersion: '1.3.0',
    notice: null,
    noticeDetail: null,
  };
}
