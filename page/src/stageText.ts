import type { BusyEntry } from './types';

export function downloadPercent(done: number, total: number): number {
  return Math.floor((done * 100) / Math.max(1, total));
}

/** What a screen reader hears of a download: its percentage stays on the bar. */
export const downloadingText = 'Downloading…';

/** The status text of an operation in progress; empty for a stage the page does not know. */
export function stageText(entry: BusyEntry): string {
  switch (entry.stage) {
    case 'downloading':
      return `${downloadingText} ${downloadPercent(entry.done, entry.total)}%`;
    case 'launching':
      return 'Starting the installer…';
    case 'waiting':
      return 'The installer is open. Finish it there; Velm updates by itself.';
    case 'uninstalling':
      return 'The uninstaller is open. Finish it there; Velm updates by itself.';
    default:
      return '';
  }
}
