import { useLayoutEffect, useRef } from 'preact/hooks';
import type { AppRow, MenuState } from './types';
import { focusBack } from './focusBack';
import { isolated } from './isolated';
import { openPage } from './commands';
import { menuPosition, menuWidth } from './menuPosition';

export interface AppContextMenuProps {
  menu: MenuState;
  onOpen: () => void;
  onDetails: () => void;
  onUninstall: () => void;
  onClose: () => void;
}

function enabledItems(menu: HTMLElement): HTMLButtonElement[] {
  return [...menu.querySelectorAll('button')].filter((item) => !item.disabled);
}

/** Which of the menu's items can be used for a row. */
function offers(row: AppRow) {
  const installed = row.state !== 'notInstalled';
  return { open: installed && row.canOpen, webPage: row.app.page !== '', uninstall: installed && row.canUninstall };
}

/** Whether the menu offers the same for both rows. */
export function sameOffers(first: AppRow, second: AppRow): boolean {
  const [a, b] = [offers(first), offers(second)];
  return a.open === b.open && a.webPage === b.webPage && a.uninstall === b.uninstall;
}

export function AppContextMenu({ menu, onOpen, onDetails, onUninstall, onClose }: AppContextMenuProps) {
  const { app } = menu.row;
  const { left, top } = menuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight);
  const can = offers(menu.row);
  // The menu closes before its item acts, so what the item opens is never under it.
  const choose = (action: () => void) => () => {
    onClose();
    action();
  };
  const openWebPage = () => openPage(app.page);

  const element = useRef<HTMLDivElement>(null);
  // Opened by a key, the menu takes the focus, and gives it back when it closes
  // while it still holds it (a press elsewhere keeps the focus it gave).
  useLayoutEffect(() => {
    const own = element.current;
    if (menu.openedBy !== 'keyboard' || !own) return;
    const previous = document.activeElement;
    enabledItems(own)[0]?.focus({ preventScroll: true });
    return () => {
      const now = document.activeElement;
      if (now === null || now === document.body || own.contains(now)) focusBack(previous, app.id);
    };
    // Once per opening: a refresh that brings the row anew keeps the keyboard's place.
  }, [menu.x, menu.y, menu.openedBy, app.id]);

  const onKeyDown = (event: KeyboardEvent) => {
    const items = enabledItems(event.currentTarget as HTMLElement);
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next: Record<string, number> = {
      ArrowDown: (at + 1) % items.length,
      ArrowUp: at <= 0 ? items.length - 1 : at - 1,
      Home: 0,
      End: items.length - 1,
    };
    if (event.key === 'Tab') {
      event.preventDefault();
      onClose();
    } else if (event.key in next) {
      event.preventDefault();
      items[next[event.key]]?.focus();
    }
  };
  return (
    <div
      ref={element}
      class="ctxmenu"
      role="menu"
      aria-label={app.name}
      data-app-id={app.id}
      style={{ left: `${left}px`, top: `${top}px`, width: `${menuWidth}px` }}
      // A press inside the menu must not reach the window's listener that closes it.
      onMouseDown={(event) => event.stopPropagation()}
      // The web view's own menu stays away; the event goes on to main, which closes this one.
      onContextMenu={(event) => event.preventDefault()}
      onKeyDown={onKeyDown}
    >
      <button role="menuitem" disabled={!can.open} onClick={choose(onOpen)}>
        {can.open ? isolated`Open ${app.name}` : 'Not installed'}
      </button>
      <button role="menuitem" disabled={!can.webPage} onClick={choose(openWebPage)}>
        Open web page
      </button>
      <button role="menuitem" onClick={choose(onDetails)}>
        Release notes
      </button>
      <button role="menuitem" class="danger" disabled={!can.uninstall} onClick={choose(onUninstall)}>
        Uninstall…
      </button>
    </div>
  );
}
