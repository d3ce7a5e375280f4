// How the busy and message maps change. Each function takes the latest map and
// gives a new one (or the same one when nothing changes), so updates that
// arrive in one burst build on each other instead of undoing each other.
import type { BusyEntry, CatalogView, ProgressEvent } from './types';
import { withoutKey } from './withoutKey';

export type BusyMap = ReadonlyMap<string, BusyEntry>;
export type MessageMap = ReadonlyMap<string, string>;

/** The id maps to the text; an empty or absent text removes the id. */
export function setMessage(messages: MessageMap, id: string, text?: string | null): MessageMap {
  if (!text) return messages.has(id) ? withoutKey(messages, id) : messages;
  if (messages.get(id) === text) return messages;
  return new Map(messages).set(id, text);
}

/** A final stage ends the operation; any other replaces its entry and keeps the operation's start. */
export function busyAfterEvent(busy: BusyMap, event: ProgressEvent, now: number): BusyMap {
  if (event.stage === 'cancelled' || event.stage === 'failed') {
    return busy.has(event.id) ? withoutKey(busy, event.id) : busy;
  }
  const since = busy.get(event.id)?.since ?? now;
  const { id, stage, done, total, message } = event;
  return new Map(busy).set(id, { id, stage, done, total, message, since });
}

export function messagesAfterEvent(messages: MessageMap, event: ProgressEvent): MessageMap {
  if (event.stage === 'cancelled') return messages;
  if (event.stage === 'failed') return setMessage(messages, event.id, event.message ?? 'Install failed.');
  return setMessage(messages, event.id);
}

/** Waiting ends when the view shows what was waited for: installed and up to date, or gone. */
export function busyAfterView(busy: BusyMap, view: CatalogView): BusyMap {
  let next: Map<string, BusyEntry> | null = null;
  for (const row of view.rows) {
    const entry = (next ?? busy).get(row.app.id);
    if (!entry) continue;
    const finished =
      (entry.stage === 'waiting' && row.state === 'upToDate') ||
      (entry.stage === 'uninstalling' && row.state === 'notInstalled');
    if (finished) {
      next ??= new Map(busy);
      next.delete(row.app.id);
    }
  }
  return next ?? busy;
}

export function isWaiting(entry: BusyEntry): boolean {
  return entry.stage === 'waiting' || entry.stage === 'uninstalling';
}

/** Drops the given waiting entries that are older than the limit, if they are still the same operation. */
export function busyAfterGiveUp(busy: BusyMap, waiting: readonly BusyEntry[], now: number, limitMs: number): BusyMap {
  let next: Map<string, BusyEntry> | null = null;
  for (const entry of waiting) {
    if (now - entry.since <= limitMs) continue;
    if (busy.get(entry.id)?.since !== entry.since) continue;
    next ??= new Map(busy);
    next.delete(entry.id);
  }
  return next ?? busy;
}
