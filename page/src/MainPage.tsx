import { useLayoutEffect, useState } from 'preact/hooks';
import type { AppRow, MenuState } from './types';
import { cancelInstall } from './commands';
import { velmUpdateId } from './config';
import { sectionsOf } from './sections';
import { useCatalogView } from './hooks/useCatalogView';
import { useMenuDismissal } from './hooks/useMenuDismissal';
import { useNotifySwitch } from './hooks/useNotifySwitch';
import { useOperations } from './hooks/useOperations';
import { usePageFocusKept } from './hooks/usePageFocusKept';
import { useRowsInStages } from './hooks/useRowsInStages';
import { useWaitingPoll } from './hooks/useWaitingPoll';
import { useWindowListener } from './hooks/useWindowListener';
import { AppContextMenu, sameOffers } from './AppContextMenu';
import { AppSections } from './AppSections';
import { CatalogueNotice } from './CatalogueNotice';
import { NotifySwitchRow } from './NotifySwitchRow';
import { PageFooter } from './PageFooter';
import { PageHeader } from './PageHeader';
import { ReleaseNotesDialog } from './ReleaseNotesDialog';
import { UninstallDialog } from './UninstallDialog';
import { UpdateBanner } from './UpdateBanner';

/** The whole screen: what the backend says, what runs, and the menu and dialogs over it. */
export function MainPage() {
  const operations = useOperations();
  const { busy, messages, runCommand } = operations;
  const { catalogView, loading, reload, refreshRows } = useCatalogView(operations.afterView);
  const notifySwitch = useNotifySwitch();
  useWindowListener('focus', refreshRows);
  useWaitingPoll(busy, refreshRows, operations.giveUp);

  const [detailsRow, setDetailsRow] = useState<AppRow | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [uninstallRow, setUninstallRow] = useState<AppRow | null>(null);
  const closeMenu = () => setMenu(null);
  useMenuDismissal(menu, closeMenu);
  // A dialog comes over everything: the menu goes rather than stay drawn above it.
  const openDetails = (row: AppRow) => {
    closeMenu();
    setDetailsRow(row);
  };
  const openUninstall = (row: AppRow) => {
    closeMenu();
    setUninstallRow(row);
  };

  const openApp = (row: AppRow) => runCommand(row.app.id, 'open_app', { id: row.app.id });
  const runPrimary = (row: AppRow) =>
    row.state === 'upToDate' ? openApp(row) : runCommand(row.app.id, 'install_app', { id: row.app.id });
  const startUninstall = (row: AppRow) => runCommand(row.app.id, 'uninstall_app', { id: row.app.id });
  const stopWaiting = (row: AppRow) => {
    operations.stopWaiting(row.app.id);
    refreshRows();
  };

  const rows = catalogView?.rows ?? [];
  const sections = sectionsOf(rows, useRowsInStages(rows.length));
  const velmUpdate = catalogView?.velmUpdate ?? null;
  // The menu acts on its card's row as the latest view has it. A refresh that
  // takes the card, or changes what the menu offers for it, closes the menu.
  const menuRow = menu ? rows.find((row) => row.app.id === menu.row.app.id) : undefined;
  const menuGone = menu !== null && !(menuRow && sameOffers(menuRow, menu.row));
  useLayoutEffect(() => {
    if (menuGone) closeMenu();
  }, [menuGone]);
  const focusKept = usePageFocusKept();

  return (
    <main onContextMenu={closeMenu} {...focusKept}>
      <PageHeader loading={loading} onRefresh={reload} />
      <NotifySwitchRow {...notifySwitch} />
      {velmUpdate && (
        <UpdateBanner
          velmUpdate={velmUpdate}
          busy={busy.get(velmUpdateId)}
          message={messages.get(velmUpdateId)}
          onUpdate={() => runCommand(velmUpdateId, 'install_velm', {})}
        />
      )}
      {/* There before any notice, so that a screen reader hears one when it appears. */}
      <div aria-live="polite">
        <CatalogueNotice notice={catalogView?.notice ?? null} />
      </div>
      {loading && !catalogView && <p class="muted pad">Loading…</p>}

      <AppSections
        sections={sections}
        busy={busy}
        messages={messages}
        onPrimary={runPrimary}
        onCancel={(row) => cancelInstall(row.app.id)}
        onStopWaiting={stopWaiting}
        onDetails={openDetails}
        onMenu={(row, x, y, openedBy) => setMenu({ x, y, row, openedBy })}
      />
      {catalogView && catalogView.rows.length === 0 && catalogView.notice == null && (
        <p class="muted pad">No apps to show yet.</p>
      )}

      <PageFooter velmVersion={catalogView?.velmVersion ?? ''} />

      {detailsRow && <ReleaseNotesDialog row={detailsRow} onClose={() => setDetailsRow(null)} />}
      {menu && menuRow && !menuGone && (
        <AppContextMenu
          menu={{ ...menu, row: menuRow }}
          onOpen={() => openApp(menuRow)}
          onDetails={() => openDetails(menuRow)}
          onUninstall={() => openUninstall(menuRow)}
          onClose={closeMenu}
        />
      )}
      {uninstallRow && (
        <UninstallDialog
          row={uninstallRow}
          onConfirm={() => {
            const row = uninstallRow;
            setUninstallRow(null);
            startUninstall(row);
          }}
          onClose={() => setUninstallRow(null)}
        />
      )}
    </main>
  );
}
