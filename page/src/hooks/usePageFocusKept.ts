import { useLayoutEffect, useRef } from 'preact/hooks';
import { cardElement } from '../focusBack';

/** The element that last had the focus, the app it works on, and the list of cards around that app's card. */
interface FocusPlace {
  element: HTMLElement;
  appId: string | null;
  cardOrder: string[];
}

function shownCardIds(): string[] {
  return [...document.querySelectorAll<HTMLElement>('article.card')].map((card) => card.dataset.appId!);
}

/** The card next to where `appId`'s stood in `order` (after it first, then before it), else the first card. */
function nearestCard(appId: string | null, order: string[]): HTMLElement | null {
  const at = appId === null ? -1 : order.indexOf(appId);
  for (let step = 1; at >= 0 && step < order.length; step++) {
    for (const id of [order[at + step], order[at - step]]) {
      const card = id === undefined ? null : cardElement(id);
      if (card) return card;
    }
  }
  return document.querySelector<HTMLElement>('article.card');
}

export interface PageFocusKeeping {
  onFocusIn: (event: FocusEvent) => void;
  onFocusOut: (event: FocusEvent) => void;
}

/**
 * Keeps the focus on the page when a render removes what held it (a refresh
 * that takes a card, moves it to another section or drops the banner; a menu or
 * dialog that closes after its card went): it goes to the same app's card, else
 * the card nearest to where that one was, else to the refresh button. Runs after
 * the cards' own keeping, which moves it within a card. `main` spreads the handlers.
 */
export function usePageFocusKept(): PageFocusKeeping {
  const place = useRef<FocusPlace | null>(null);

  useLayoutEffect(() => {
    const was = place.current;
    if (!was || was.element.isConnected) return;
    place.current = null;
    const now = document.activeElement;
    if (now !== null && now !== document.body) return;
    const home =
      (was.appId === null ? null : cardElement(was.appId)) ??
      nearestCard(was.appId, was.cardOrder) ??
      document.querySelector<HTMLElement>('button.icon-btn');
    home?.focus({ preventScroll: true });
  });

  return {
    onFocusIn: (event) => {
      const element = event.target as HTMLElement;
      const appId = element.closest<HTMLElement>('[data-app-id]')?.dataset.appId ?? null;
      // Once the app's card is gone, the list where it last stood still tells its neighbours.
      const cardOrder = appId !== null && !cardElement(appId) && place.current ? place.current.cardOrder : shownCardIds();
      place.current = { element, appId, cardOrder };
    },
    onFocusOut: (event) => {
      if (event.relatedTarget) return;
      const was = place.current;
      // Given up on purpose (a press where nothing takes the focus), not taken away:
      // the element is still there, and the page (not another window) has no focus.
      queueMicrotask(() => {
        if (place.current === was && was?.element.isConnected && document.activeElement === document.body) place.current = null;
      });
    },
  };
}
