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
 * but only one that also began there: a selection let go over the scrim is no click,
 * nor is the second half of the double click that opened the dialog.
 */
export function DialogFrame({ label, appId, onClose, children }: DialogFrameProps) {
  const scrim = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const pressedOnScrim = useRef(false);
  const openedAt = useRef(0);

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
      onMouseDown={(event) => {
        const ofDoubleClick = event.detail > 1 || performance.now() - openedAt.current < doubleClickMs;
        pressedOnScrim.current = event.target === event.currentTarget && !ofDoubleClick;
      }}
      onClick={(event) => {
        if (pressedOnScrim.current && event.target === event.currentTarget) onClose();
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
