import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { doubleClickMs } from './config';
import { focusBack } from './focusBack';
import { keepTabInside, lockPageScroll, makeOthersInert } from './modal';

export interface DialogFrameProps {
  label: string;
  /** The app whose card takes the focus back when what opened the dialog is gone. */
  appId: string;
  onClose: () => void;
  children: ComponentChildren;
}

/**
 * The scrim over the window with its dialog. While it is open nothing behind
 * it can be reached and the page does not scroll; the focus moves into it and
 * goes back when it closes. A click on the scrim beside the dialog closes it,
 * but only one that also began there: a selection let go over the scrim is no click.
 * No press of the double click that opened the dialog does anything in it, on
 * the scrim or on a button: one within the double-click time of the opening, or
 * a second one of a click sequence that began before. Keys act at once.
 */
export function DialogFrame({ label, appId, onClose, children }: DialogFrameProps) {
  const scrim = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const openedAt = useRef(0);
  // Whether a press since the opening began a click sequence of its own.
  const sequenceSinceOpening = useRef(false);
  // The press under way: whether it may act, and whether it began on the scrim.
  const press = useRef({ acts: false, onScrim: false });

  useLayoutEffect(() => {
    openedAt.current = performance.now();
    const opener = document.activeElement;
    const releaseOthers = makeOthersInert(scrim.current!);
    const unlockScroll = lockPageScroll();
    dialog.current!.focus({ preventScroll: true });
    return () => {
      releaseOthers();
      unlockScroll();
      focusBack(opener, appId);
    };
  }, []);

  return (
    <div
      ref={scrim}
      class="scrim"
      data-app-id={appId}
      onMouseDownCapture={(event) => {
        const ofOpening =
          performance.now() - openedAt.current < doubleClickMs || (event.detail > 1 && !sequenceSinceOpening.current);
        if (event.detail === 1) sequenceSinceOpening.current = true;
        press.current = { acts: !ofOpening, onScrim: event.target === event.currentTarget };
        // Nor does it move the focus or start a selection.
        if (ofOpening) event.preventDefault();
      }}
      onClickCapture={(event) => {
        // A key's click has no presses (detail 0); a pointer's needs a press seen here that may act.
        if (event.detail === 0 || press.current.acts) return;
        event.stopPropagation();
        event.preventDefault();
      }}
      onClick={(event) => {
        if (press.current.acts && press.current.onScrim && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
        onKeyDown={(event) => keepTabInside(event, event.currentTarget)}
      >
        {children}
      </div>
    </div>
  );
}
