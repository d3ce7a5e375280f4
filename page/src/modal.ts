// What makes a dialog modal: everything else on the page out of reach, and the
// page behind it held still.

/**
 * Makes every element beside `keep` and its ancestors inert, also those added
 * while it holds (another dialog's scrim excepted); the function it gives
 * undoes exactly what it did.
 */
export function makeOthersInert(keep: Element): () => void {
  const made: Element[] = [];
  const quieten = (element: Element) => {
    if (element.hasAttribute('inert') || element.contains(keep)) return;
    element.setAttribute('inert', '');
    made.push(element);
  };
  const observers: MutationObserver[] = [];
  for (let at = keep; at.parentElement && at !== document.body; at = at.parentElement) {
    const parent = at.parentElement;
    for (const sibling of parent.children) if (sibling !== at) quieten(sibling);
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node instanceof Element && !node.classList.contains('scrim')) quieten(node);
        }
      }
    });
    observer.observe(parent, { childList: true });
    observers.push(observer);
  }
  return () => {
    for (const observer of observers) observer.disconnect();
    for (const element of made) element.removeAttribute('inert');
  };
}

let scrollLocks = 0;
let savedStyle = { overflow: '', paddingRight: '' };

/** Stops the page from scrolling until every lock taken is given back. */
export function lockPageScroll(): () => void {
  const root = document.documentElement;
  if (scrollLocks++ === 0) {
    savedStyle = { overflow: root.style.overflow, paddingRight: root.style.paddingRight };
    // A scroll bar that takes room leaves its room, so nothing behind moves.
    const scrollBar = window.innerWidth - root.clientWidth;
    root.style.overflow = 'hidden';
    if (scrollBar > 0) root.style.paddingRight = `${scrollBar}px`;
  }
  let given = false;
  return () => {
    if (given) return;
    given = true;
    if (--scrollLocks === 0) Object.assign(root.style, savedStyle);
  };
}

/** Keeps Tab and Shift+Tab going round the dialog's enabled buttons. */
export function keepTabInside(event: KeyboardEvent, dialog: HTMLElement): void {
  if (event.key !== 'Tab') return;
  const controls = [...dialog.querySelectorAll('button')].filter((button) => !button.disabled);
  const first = controls[0];
  const last = controls[controls.length - 1];
  const at = document.activeElement;
  let next: HTMLElement | undefined;
  if (!first) next = dialog;
  else if (event.shiftKey && (at === first || at === dialog)) next = last;
  else if (!event.shiftKey && at === last) next = first;
  if (!next) return;
  event.preventDefault();
  next.focus();
}
