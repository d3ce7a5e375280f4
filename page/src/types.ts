// The records the page receives from the backend, as their JSON forms carry
// them. The page reads only the keys it needs; the rest ride along.

export interface ReleaseInfo {
  versionName: string;
  url: string;
  sha256: string;
  size: number;
  date: string;
  notes: string | null;
  uninstallName: string;
}

export interface AppEntry {
  id: string;
  name: string;
  channel: string;
  summary: string;
  page: string;
  release: ReleaseInfo;
}

export type RowState = 'notInstalled' | 'upToDate' | 'updateAvailable';

export interface AppRow {
  app: AppEntry;
  installed: { version: string } | null;
  state: RowState | string;
  canOpen: boolean;
  canUninstall: boolean;
}

export interface VelmUpdate {
  release: ReleaseInfo;
  current: string;
}

export interface CatalogView {
  rows: AppRow[];
  velmUpdate: VelmUpdate | null;
  velmVersion: string;
  notice: string | null;
  noticeDetail: string | null;
}

export interface ProgressEvent {
  id: string;
  stage: string;
  done: number;
  total: number;
  message: string | null;
}

/** The last progress event of an operation, and when the operation's first event came. */
export interface BusyEntry extends ProgressEvent {
  since: number;
}

export interface NotifySettings {
  notify: boolean;
}

export interface MenuState {
  x: number;
  y: number;
  row: AppRow;
  /** Opened by a key, it takes the focus and gives it back when it closes. */
  openedBy: MenuOpener;
}

export type MenuOpener = 'pointer' | 'keyboard';
