/** The card of an app, if it is on the screen. */
export function cardElement(appId: string): HTMLElement | null {
  for (const card of document.querySelectorAll<HTMLElement>('article.card')) {
    if (card.dataset.appId === appId) return card;
  }
  return null;
}

/**
 * Gives the keyboard focus back to where it was before a menu or dialog took
 * it, or to the app's card when that element is gone or can't take it.
 */
export function focusBack(previous: Element | null, appId: string): void {
  if (previous instanceof HTMLElement && previous.isConnected && previous !== document.body) {
    previous.focus({ preventScroll: true });
    if (document.activeElement === previous) return;
  }
  cardElement(appId)?.focus({ preventScroll: true });
}
