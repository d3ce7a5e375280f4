import type { MenuState } from './types';
import { openPage } from './commands';
import { menuPosition, menuWidth } from './menuPosition';

export interface AppContextMenuProps {
  menu: MenuState;
  onOpen: () => void;
  onDetails: () => void;
  onUninstall: () => void;
  onClose: () => void;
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
  return (
    <div
      class="ctxmenu"
      role="menu"
      aria-label={app.name}
      style={{ left: `${left}px`, top: `${top}px`, width: `${menuWidth}px` }}
      // A press inside the menu must not reach the window's listener that closes it.
      onMouseDown={(event) => event.stopPropagation()}
      // The web view's own menu stays away; the event goes on to main, which closes this one.
      onContextMenu={(event) => event.preventDefault()}
    >
      <button role="menuitem" disabled={!canOpenApp} onClick={choose(onOpen)}>
        {canOpenApp ? `Open ${app.name}` : 'Not installed'}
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
