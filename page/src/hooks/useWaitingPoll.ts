import { useLayoutEffect, useRef } from 'preact/hooks';
import type { BusyMap } from '../busyRules';
import { isWaiting } from '../busyRules';
import { pollIntervalMs, waitGiveUpMs } from '../config';
import type { BusyEntry } from '../types';

/**
 * Every poll interval, while anything waits for an installer or uninstaller:
 * one refresh, and the waits older than the limit are given up.
 */
export function useWaitingPoll(
  busy: BusyMap,
  refreshRows: () => void,
  giveUp: (waiting: readonly BusyEntry[], now: number, limitMs: number) => void,
): void {
  // The timer runs outside rendering and reads the busy map of the latest one.
  const latestBusy = useRef(busy);
  latestBusy.current = busy;
  const latest = useRef({ refreshRows, giveUp });
  latest.current = { refreshRows, giveUp };

  useLayoutEffect(() => {
    const poll = setInterval(() => {
      const waiting = [...latestBusy.current.values()].filter(isWaiting);
      if (waiting.length === 0) return;
      latest.current.refreshRows();
      latest.current.giveUp(waiting, Date.now(), waitGiveUpMs);
    }, pollIntervalMs);
    return () => clearInterval(poll);
  }, []);
}
