import { useLayoutEffect, useRef } from 'preact/hooks';
import type { MenuState } from './types';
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

export function AppContextMenu({ menu, onOpen, onDetails, onUninstall, onClose }: AppContextMenuProps) {
  const { app, state, canOpen, canUninstall } = menu.row;
  const { left, top } = menuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight);
  const installed = state !== 'notInstalled';
  const canOpenApp = installed && canOpen;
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
  }, [menu]);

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
      style={{ left: `${left}px`, top: `${top}px`, width: `${menuWidth}px` }}
      // A press inside the menu must not reach the window's listener that closes it.
      onMouseDown={(event) => event.stopPropagation()}
      // The web view's own menu stays away; the event goes on to main, which closes this one.
      onContextMenu={(event) => event.preventDefault()}
      onKeyDown={onKeyDown}
    >
      <button role="menuitem" disabled={!canOpenApp} onClick={choose(onOpen)}>
        {canOpenApp ? isolated`Open ${app.name}` : 'Not installed'}
      </button>
      <button role="menuitem" disabled={app.page === ''} onClick={choose(openWebPage)}>
        Open web page
      </button>
      <button role="menuitem" onClick={choose(onDetails)}>
        Release notes
      </button>
      <button role="menuitem" class="danger" disabled={!(installed && canUninstall)} onClick={choose(onUninstall)}>
        Uninstall…
      </button>
    </div>
  );
}
