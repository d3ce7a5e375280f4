import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { AppRow, CatalogView, MenuState, NotifySettings, ProgressEvent } from './types';
import { invoke, listen } from './bridge';
import { catalogueHost, pollIntervalMs, progressEventName, releaseAccountLabel, velmUpdateId, waitGiveUpMs } from './config';
import {
  busyAfterEvent,
  busyAfterGiveUp,
  busyAfterView,
  isWaiting,
  messagesAfterEvent,
  setMessage,
  type BusyMap,
  type MessageMap,
} from './busyRules';
import { errorText } from './errorText';
import { stageText } from './stageText';
import { withoutKey } from './withoutKey';
import { AppCard } from './AppCard';
import { AppContextMenu } from './AppContextMenu';
import { BrandText } from './BrandText';
import { ProgressBar } from './ProgressBar';
import { ReleaseNotesDialog } from './ReleaseNotesDialog';
import { UninstallDialog } from './UninstallDialog';

// A long list shows its first rows in the first frame and the rest in the next:
// more than fit in a tall window, so nothing visible arrives late.
const firstFrameRows = 24;
const restOfRowsFallbackMs = 250;

const emptyBusy: BusyMap = new Map();
const emptyMessages: MessageMap = new Map();

/** Stands in for the view when load_catalog itself fails. */
function fallbackView(reason: unknown): CatalogView {
  return { rows: [], velmUpdate: null, velmVersion: '', notice: 'unavailable', noticeDetail: errorText(reason) };
}

function isProgressEvent(payload: unknown): payload is ProgressEvent {
  return typeof payload === 'object' && payload !== null && typeof (payload as ProgressEvent).id === 'string';
}

// Nobody waits for cancel_install; its answer and any rejection are dropped.
function cancelInstall(id: string) {
  invoke('cancel_install', { id }).catch(() => {});
}

export function MainPage() {
  const [catalogView, setCatalogView] = useState<CatalogView | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<BusyMap>(emptyBusy);
  const [messages, setMessages] = useState<MessageMap>(emptyMessages);
  const [detailsRow, setDetailsRow] = useState<AppRow | null>(null);
  const [notifyOn, setNotifyOn] = useState(false);
  const [notifyError, setNotifyError] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [uninstallRow, setUninstallRow] = useState<AppRow | null>(null);
  const [allRowsShown, setAllRowsShown] = useState(false);

  // The poll runs outside rendering and reads the busy map of the latest one.
  const latestBusy = useRef(busy);
  latestBusy.current = busy;

  const showView = (view: CatalogView) => {
    setCatalogView(view);
    setBusy((current) => busyAfterView(current, view));
  };

  const reload = () => {
    setLoading(true);
    invoke<CatalogView>('load_catalog')
      .then(showView, (reason) => showView(fallbackView(reason)))
      .finally(() => setLoading(false));
  };

  const refreshRows = () => {
    invoke<CatalogView>('refresh_installed').then(showView, () => {});
  };

  const messageFor = (id: string, text?: string) => setMessages((current) => setMessage(current, id, text));

  // Clears the id's message, runs the command, and shows its rejection under the card or banner.
  const runCommand = (messageId: string, cmd: string, args: object) => {
    messageFor(messageId);
    invoke(cmd, args).catch((reason) => messageFor(messageId, errorText(reason)));
  };

  const runPrimary = (row: AppRow) =>
    runCommand(row.app.id, row.state === 'upToDate' ? 'open_app' : 'install_app', { id: row.app.id });
  const openFromMenu = (row: AppRow) => runCommand(row.app.id, 'open_app', { id: row.app.id });
  const startUninstall = (row: AppRow) => runCommand(row.app.id, 'uninstall_app', { id: row.app.id });
  const updateSelf = () => runCommand(velmUpdateId, 'install_velm', {});

  const toggleNotify = (on: boolean) => {
    setNotifyError(null);
    setNotifyOn(on);
    invoke('set_notify', { on }).catch((reason) => {
      setNotifyOn(!on);
      setNotifyError(errorText(reason));
    });
  };

  const stopWaiting = (id: string) => {
    setBusy((current) => withoutKey(current, id));
    refreshRows();
  };

  // Opening: the first load, the switch, progress events, focus refreshes and the poll.
  // A layout effect, so load_catalog goes out before the first paint rather than
  // a frame later, and a quick answer shows its rows in the first frame.
  useLayoutEffect(() => {
    reload();
    invoke<NotifySettings>('get_settings').then(
      (settings) => setNotifyOn(settings.notify),
      () => {},
    );

    let unlisten: (() => void) | null = null;
    let gone = false;
    listen(progressEventName, (payload) => {
      if (!isProgressEvent(payload)) return;
      setMessages((current) => messagesAfterEvent(current, payload));
      setBusy((current) => busyAfterEvent(current, payload, Date.now()));
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => {},
    );

    const onFocus = () => refreshRows();
    window.addEventListener('focus', onFocus);

    const poll = setInterval(() => {
      const waiting = [...latestBusy.current.values()].filter(isWaiting);
      if (waiting.length === 0) return;
      refreshRows();
      setBusy((current) => busyAfterGiveUp(current, waiting, Date.now(), waitGiveUpMs));
    }, pollIntervalMs);

    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener('focus', onFocus);
      clearInterval(poll);
    };
  }, []);

  // While a menu is open, any press elsewhere, blur, resize, scroll or Escape closes it.
  // A layout effect, so the listeners are there as soon as the menu is on screen.
  useLayoutEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('mousedown', close);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    window.addEventListener('scroll', close, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  const rows = catalogView?.rows ?? [];
  // The rest of a long list follows once the first frame has been painted (the
  // task after that frame's animation callbacks), or after a while in a window
  // that paints no frames, such as a hidden one.
  useLayoutEffect(() => {
    if (allRowsShown || rows.length <= firstFrameRows) return;
    let after: ReturnType<typeof setTimeout> | undefined;
    const showAll = () => setAllRowsShown(true);
    const frame = requestAnimationFrame(() => {
      after = setTimeout(showAll, 0);
    });
    const fallback = setTimeout(showAll, restOfRowsFallbackMs);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(after);
      clearTimeout(fallback);
    };
  }, [allRowsShown, rows.length]);

  let rowBudget = allRowsShown ? rows.length : firstFrameRows;
  const sections = [
    { title: 'Apps', rows: rows.filter((row) => row.app.channel === 'stable') },
    { title: 'Beta', rows: rows.filter((row) => row.app.channel !== 'stable') },
  ]
    .map((section) => {
      const shown = section.rows.slice(0, Math.max(0, rowBudget));
      rowBudget -= shown.length;
      return { title: section.title, rows: shown };
    })
    .filter((section) => section.rows.length > 0);
  const velmUpdate = catalogView?.velmUpdate ?? null;
  const velmBusy = busy.get(velmUpdateId);
  const velmMessage = messages.get(velmUpdateId);
  const notice = catalogView?.notice ?? null;

  return (
    <main onContextMenu={() => setMenu(null)}>
      <header>
        <div>
          <h1>
            <BrandText text="quor Velm" />
          </h1>
          <p class="tagline">Install, update and open the quor apps</p>
        </div>
        <button class="icon-btn" title={`Check ${catalogueHost} again`} aria-label="Refresh" disabled={loading} onClick={reload}>
          ↻
        </button>
      </header>

      <label class="switch-row">
        <input type="checkbox" checked={notifyOn} onChange={(event) => toggleNotify(event.currentTarget.checked)} />
        Notify me about updates
      </label>
      <p class="hint">
        {notifyOn
          ? 'On: Velm stays in the system tray (closing the window keeps it there), starts with Windows, and checks about twice a day.'
          : 'Off. Turn on to keep Velm in the system tray and get a Windows notification when an app you have installed has an update.'}
      </p>
      {notifyError && <p class="error">{notifyError}</p>}

      {velmUpdate && (
        <section class="banner">
          <h2>
            <BrandText text="quor Velm" /> {velmUpdate.release.versionName} is available
          </h2>
          <p class="muted">
            {velmBusy ? stageText(velmBusy) : `You have ${velmUpdate.current}. Velm will close while the installer runs.`}
          </p>
          {velmBusy?.stage === 'downloading' && <ProgressBar done={velmBusy.done} total={velmBusy.total} />}
          {velmMessage && <p class="error">{velmMessage}</p>}
          <div class="actions">
            <button class="primary" disabled={!!velmBusy} onClick={updateSelf}>
              Update quor Velm
            </button>
            {velmBusy?.stage === 'downloading' && <button onClick={() => cancelInstall(velmUpdateId)}>Cancel</button>}
          </div>
        </section>
      )}

      {notice === 'offline' && (
        <p class="notice">{`Can’t reach ${catalogueHost}. Showing the last list that was saved.`}</p>
      )}
      {notice === 'unavailable' && (
        <p class="notice">{`Can’t reach ${catalogueHost} and nothing is saved yet. Check your connection, then press ↻.`}</p>
      )}
      {loading && !catalogView && <p class="muted pad">Loading…</p>}

      {sections.map((section) => (
        <section key={section.title}>
          <h3 class="section">{section.title}</h3>
          {section.rows.map((row) => (
            <AppCard
              key={row.app.id}
              row={row}
              busy={busy.get(row.app.id)}
              message={messages.get(row.app.id)}
              onPrimary={() => runPrimary(row)}
              onCancel={() => cancelInstall(row.app.id)}
              onStopWaiting={() => stopWaiting(row.app.id)}
              onDetails={() => setDetailsRow(row)}
              onMenu={(x, y) => setMenu({ x, y, row })}
            />
          ))}
        </section>
      ))}
      {catalogView && catalogView.rows.length === 0 && catalogView.notice == null && (
        <p class="muted pad">No apps to show yet.</p>
      )}

      <footer>
        <BrandText text="quor Velm" />
        {` ${catalogView?.velmVersion ?? ''} · downloads come only from ${catalogueHost} and the ${releaseAccountLabel} account, and are checked before they run`}
      </footer>

      {detailsRow && <ReleaseNotesDialog row={detailsRow} onClose={() => setDetailsRow(null)} />}
      {menu && (
        <AppContextMenu
          menu={menu}
          onOpen={() => openFromMenu(menu.row)}
          onDetails={() => setDetailsRow(menu.row)}
          onUninstall={() => setUninstallRow(menu.row)}
          onClose={() => setMenu(null)}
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
