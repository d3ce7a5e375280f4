// Commands whose answers the page drops, and the shapes it checks before use.
import type { CatalogView, ProgressEvent } from './types';
import { invoke } from './bridge';
import { errorText } from './errorText';

// Nobody waits for cancel_install; its answer and any rejection are dropped.
export function cancelInstall(id: string): void {
  invoke('cancel_install', { id }).catch(() => {});
}

// A page that can't be opened shows nothing.
export function openPage(url: string): void {
  invoke('open_page', { url }).catch(() => {});
}

/** Stands in for the view when load_catalog itself fails. */
export function fallbackView(reason: unknown): CatalogView {
  return { rows: [], velmUpdate: null, velmVersion: '', notice: 'unavailable', noticeDetail: errorText(reason) };
}

export function isProgressEvent(payload: unknown): payload is ProgressEvent {
  return typeof payload === 'object' && payload !== null && typeof (payload as ProgressEvent).id === 'string';
}
