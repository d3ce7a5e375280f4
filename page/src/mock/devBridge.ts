// The development server's backend: the sample catalogue, with installs and
// uninstalls that play out over a few seconds.
import { progressEventName, velmUpdateId } from '../config';
import type { AppRow } from '../types';
import { MockBridge, type MockCall } from './mockBridge';
import { sampleView } from './sampleCatalog';

const tickMs = 120;

class DevBridge extends MockBridge {
  private readonly timers = new Map<string, number>();

  private progress(id: string, stage: string, done: number, total: number, message: string | null = null) {
    this.emit(progressEventName, { id, stage, done, total, message });
  }

  private row(id: string): AppRow | undefined {
    return this.view.rows.find((row) => row.app.id === id);
  }

  private download(id: string, total: number, finished: () => void): Promise<unknown> {
    if (this.timers.has(id)) return Promise.reject('That install is already in progress.');
    return new Promise((resolve) => {
      let done = 0;
      this.progress(id, 'downloading', 0, total);
      const timer = window.setInterval(() => {
        done = Math.min(total, done + Math.ceil(total / 25));
        this.progress(id, 'downloading', done, total);
        if (done < total) return;
        window.clearInterval(timer);
        this.progress(id, 'launching', total, total);
        window.setTimeout(() => {
          this.timers.delete(id);
          this.progress(id, 'waiting', total, total);
          finished();
          resolve(null);
        }, 600);
      }, tickMs);
      this.timers.set(id, timer);
    });
  }

  protected override usualAnswer(call: MockCall): Promise<unknown> {
    const id = String(call.args.id ?? '');
    switch (call.cmd) {
      case 'install_app': {
        const row = this.row(id);
        if (!row) return Promise.reject('Unknown app.');
        return this.download(id, row.app.release.size, () => {
          // The installer "finishes" a little later; the poll then sees it.
          window.setTimeout(() => {
            row.installed = { version: row.app.release.versionName };
            row.state = 'upToDate';
            row.canOpen = row.canUninstall = true;
          }, 3000);
        });
      }
      case 'install_velm': {
        const update = this.view.velmUpdate;
        if (!update) return Promise.reject('No newer version of Velm is published.');
        return this.download(velmUpdateId, update.release.size, () => {});
      }
      case 'cancel_install': {
        const timer = this.timers.get(id);
        if (timer !== undefined) {
          window.clearInterval(timer);
          this.timers.delete(id);
          this.progress(id, 'cancelled', 0, 0);
        }
        return Promise.resolve(null);
      }
      case 'uninstall_app': {
        const row = this.row(id);
        if (!row) return Promise.reject('Unknown app.');
        if (!row.canUninstall) {
          return Promise.reject("Velm can't find this app's uninstaller. Use Windows Settings > Apps to remove it.");
        }
        this.progress(id, 'uninstalling', 0, 0);
        window.setTimeout(() => {
          row.installed = null;
          row.state = 'notInstalled';
          row.canOpen = row.canUninstall = false;
        }, 4000);
        return Promise.resolve(null);
      }
      default:
        return super.usualAnswer(call);
    }
  }
}

export function installDevBridge(): void {
  window.__VELM__ = new DevBridge({ view: sampleView() });
}
