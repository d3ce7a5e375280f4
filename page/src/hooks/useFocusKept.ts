import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

function usable(element: HTMLElement): boolean {
  return element.isConnected && !(element as HTMLButtonElement).disabled;
}

function centre(box: DOMRect): { x: number; y: number } {
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

/** The enabled button of `container` closest to where `box` was; else the container, if it takes the focus. */
function nearestControl(container: HTMLElement, box: DOMRect): HTMLElement | null {
  const from = centre(box);
  let nearest: HTMLElement | null = null;
  let nearestDistance = Infinity;
  for (const button of container.querySelectorAll('button')) {
    if (button.disabled) continue;
    const at = centre(button.getBoundingClientRect());
    const distance = Math.hypot(at.x - from.x, at.y - from.y);
    if (distance < nearestDistance) [nearest, nearestDistance] = [button, distance];
  }
  return nearest ?? (container.tabIndex >= 0 ? container : null);
}

export interface FocusKeeping {
  onFocusIn: (event: FocusEvent) => void;
  onFocusOut: (event: FocusEvent) => void;
}

/**
 * Keeps the keyboard's place inside `container`: when the control that has the
 * focus there is removed or disabled by a render (a button replaced as an
 * operation moves on), the focus moves to the nearest control that is left
 * instead of falling to the page. The container spreads the handlers it gives.
 */
export function useFocusKept(container: RefObject<HTMLElement | null>): FocusKeeping {
  const held = useRef<{ element: HTMLElement; box: DOMRect } | null>(null);

  // After every render: did it take away the control that had the focus?
  useLayoutEffect(() => {
    const was = held.current;
    const own = container.current;
    if (!was || !own || usable(was.element)) return;
    const now = document.activeElement;
    held.current = null;
    // The focus went somewhere on purpose; leave it there.
    if (now !== null && now !== document.body && now !== was.element) return;
    nearestControl(own, was.box)?.focus({ preventScroll: true });
  });

  return {
    onFocusIn: (event) => {
      const element = event.target as HTMLElement;
      held.current = { element, box: element.getBoundingClientRect() };
    },
    onFocusOut: (event) => {
      const next = event.relatedTarget as Node | null;
      if (next && container.current?.contains(next)) return;
      const was = held.current;
      if (next) {
        held.current = null;
        return;
      }
      // To nowhere: the control is being removed (the render that removes it
      // repairs that), the window lost the focus (which comes back to the same
      // control), or a press landed where nothing takes the focus: only then
      // is the focus given up here.
      queueMicrotask(() => {
        if (held.current === was && was && usable(was.element) && document.activeElement !== was.element) held.current = null;
      });
    },
  };
}
