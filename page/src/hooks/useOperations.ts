import { useLayoutEffect, useState } from 'preact/hooks';
import type { CatalogView } from '../types';
import { invoke, listen } from '../bridge';
import { isProgressEvent } from '../commands';
import { progressEventName } from '../config';
import { errorText } from '../errorText';
import { withoutKey } from '../withoutKey';
import {
  busyAfterEvent,
  busyAfterGiveUp,
  busyAfterView,
  messagesAfterEvent,
  setMessage,
  type BusyMap,
  type MessageMap,
} from '../busyRules';
import type { BusyEntry } from '../types';

const emptyBusy: BusyMap = new Map();
const emptyMessages: MessageMap = new Map();

export interface Operations {
  busy: BusyMap;
  messages: MessageMap;
  /** Clears the id's message, runs the command, and shows its rejection under the card or banner. */
  runCommand: (messageId: string, cmd: string, args: object) => void;
  /** The view rule: waiting ends when the view shows what was waited for. */
  afterView: (view: CatalogView) => void;
  stopWaiting: (id: string) => void;
  giveUp: (waiting: readonly BusyEntry[], now: number, limitMs: number) => void;
}

/** What runs for each app (and the program's own update): its busy entry from the progress events, and its message. */
export function useOperations(): Operations {
  const [busy, setBusy] = useState<BusyMap>(emptyBusy);
  const [messages, setMessages] = useState<MessageMap>(emptyMessages);

  const messageFor = (id: string, text?: string) => setMessages((current) => setMessage(current, id, text));

  const runCommand = (messageId: string, cmd: string, args: object) => {
    messageFor(messageId);
    invoke(cmd, args).catch((reason) => messageFor(messageId, errorText(reason)));
  };

  useLayoutEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen(progressEventName, (payload) => {
      if (!isProgressEvent(payload)) return;
      setMessages((current) => messagesAfterEvent(current, payload));
      setBusy((current) => busyAfterEvent(current, payload, Date.now()));
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  return {
    busy,
    messages,
    runCommand,
    afterView: (view) => setBusy((current) => busyAfterView(current, view)),
    stopWaiting: (id) => setBusy((current) => withoutKey(current, id)),
    giveUp: (waiting, now, limitMs) => setBusy((current) => busyAfterGiveUp(current, waiting, now, limitMs)),
  };
}
