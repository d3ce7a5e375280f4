import type { ComponentChild } from 'preact';
import { useRef } from 'preact/hooks';
import type { AppRow, BusyEntry, MenuOpener } from './types';
import { BrandText } from './BrandText';
import { useFocusKept } from './hooks/useFocusKept';
import { isolated } from './isolated';
import { ProgressBar } from './ProgressBar';
import { downloadingText, stageText } from './stageText';

export interface AppCardProps {
  row: AppRow;
  busy?: BusyEntry;
  message?: string;
  onPrimary: () => void;
  onCancel: () => void;
  onStopWaiting: () => void;
  onDetails: () => void;
  /** Opened by a key, the position is the card's bottom left corner. */
  onMenu: (x: number, y: number, openedBy: MenuOpener) => void;
}

function primaryLabel(state: string): string {
  if (state === 'notInstalled') return 'Install';
  if (state === 'updateAvailable') return 'Update';
  return 'Open';
}

function statusLine(row: AppRow, busy: BusyEntry | undefined): ComponentChild {
  const published = row.app.release.versionName;
  const installed = row.installed?.version;
  if (busy) return stageText(busy);
  if (row.state === 'notInstalled') return isolated`Not installed · latest ${published}`;
  if (row.state === 'updateAvailable') {
    return installed
      ? isolated`Installed ${installed} · update to ${published}`
      : isolated`Installed unknown version · update to ${published}`;
  }
  return isolated`Installed ${installed ?? ''} · up to date`;
}

/** The first character (not UTF-16 unit) of the name, so a name that starts with an emoji keeps it whole. */
function tileLetter(name: string): string {
  for (const character of name) return character.toUpperCase();
  return '';
}

// The card's own click opens the details, so the buttons on it keep their clicks to themselves.
function ownClick(action: () => void) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
}

export function AppCard({ row, busy, message, onPrimary, onCancel, onStopWaiting, onDetails, onMenu }: AppCardProps) {
  const stage = busy?.stage;
  const primaryEnabled = !busy && (row.state !== 'upToDate' || row.canOpen);
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    // main closes any open menu on a right-click; this one opens the card's own instead.
    event.stopPropagation();
    onMenu(event.clientX, event.clientY, 'pointer');
  };
  // A drag that selects text on the card is no click on it; a click on text
  // selected before still is (the browser clears that selection itself).
  const pressedAt = useRef<{ x: number; y: number } | null>(null);
  const onMouseDown = (event: MouseEvent) => {
    pressedAt.current = { x: event.clientX, y: event.clientY };
  };
  const onClick = (event: MouseEvent) => {
    const pressed = pressedAt.current;
    const dragged = pressed !== null && (pressed.x !== event.clientX || pressed.y !== event.clientY);
    const selection = getSelection();
    const selected = selection !== null && !selection.isCollapsed && selection.containsNode(event.currentTarget as Node, true);
    if (dragged && selected) return;
    onDetails();
  };
  // Install, Cancel and Stop waiting each take themselves away; the card keeps the focus.
  const element = useRef<HTMLElement>(null);
  const focusKept = useFocusKept(element);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
      // Handled here, so the browser sends no context menu event of its own.
      event.preventDefault();
      const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
      onMenu(box.left, box.bottom, 'keyboard');
    } else if ((event.key === 'Enter' || event.key === ' ') && event.target === event.currentTarget) {
      // As on a button; Space would otherwise scroll the page.
      event.preventDefault();
      onDetails();
    }
  };
  return (
    <article
      ref={element}
      class="card"
      tabIndex={0}
      aria-label={row.app.name}
      data-app-id={row.app.id}
      onMouseDown={onMouseDown}
      onClick={onClick}
      onContextMenu={onContextMenu}
      onKeyDown={onKeyDown}
      {...focusKept}
    >
      <div class="top">
        <div class="tile" aria-hidden="true">
          {tileLetter(row.app.name)}
        </div>
        <div class="body">
          <div class="name">
            <BrandText text={row.app.name} />
          </div>
          <div class="summary">{row.app.summary}</div>
        </div>
        <button class="primary" disabled={!primaryEnabled} onClick={ownClick(onPrimary)}>
          {primaryLabel(row.state)}
        </button>
      </div>
      {/* Read out as they change, each stage once: while it downloads, the reader hears
          only that, and the percentage stays on the bar. The regions have no boxes of their own. */}
      <div aria-live="polite">
        <div class="status" aria-hidden={stage === 'downloading' || undefined}>
          {statusLine(row, busy)}
        </div>
        {stage === 'downloading' && <span class="spoken">{downloadingText}</span>}
      </div>
      {stage === 'downloading' && <ProgressBar done={busy!.done} total={busy!.total} label={`${row.app.name} download`} />}
      <div aria-live="polite">{message && <p class="error">{message}</p>}</div>
      {stage === 'downloading' && (
        <button class="secondary" onClick={ownClick(onCancel)}>
          Cancel
        </button>
      )}
      {(stage === 'waiting' || stage === 'uninstalling') && (
        <button class="secondary" onClick={ownClick(onStopWaiting)}>
          Stop waiting
        </button>
      )}
    </article>
  );
}
