// A stand-in backend for tests and the development server. It answers the ten
// commands from a catalogue view it holds, records every call, can hold calls
// open or answer them with a chosen value or error, and sends events on demand.
import type { VelmBridge } from '../bridge';
import type { CatalogView } from '../types';

export type MockAnswer = { value: unknown } | { error: unknown } | 'hold';

export interface MockCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface MockOptions {
  view?: CatalogView;
  notify?: boolean;
  /** Answers that replace the usual ones, by command, for every later call. */
  answers?: Record<string, MockAnswer>;
}

interface HeldCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

const emptyView: CatalogView = { rows: [], velmUpdate: null, velmVersion: '1.3.0', notice: null, noticeDetail: null };

function copy<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
}

export class MockBridge implements VelmBridge {
  readonly calls: MockCall[] = [];
  view: CatalogView;
  notify: boolean;
  private readonly answers = new Map<string, MockAnswer>();
  private readonly held: HeldCall[] = [];
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private answersInFlight = 0;

  constructor(options: MockOptions = {}) {
    this.view = copy(options.view ?? emptyView);
    this.notify = options.notify ?? false;
    for (const [cmd, answer] of Object.entries(options.answers ?? {})) this.answers.set(cmd, answer);
  }

  invoke(cmd: string, args: object = {}): Promise<unknown> {
    const call = { cmd, args: copy(args) as Record<string, unknown> };
    this.calls.push(call);
    const answer = this.answers.get(cmd);
    if (answer === 'hold') {
      return new Promise((resolve, reject) => this.held.push({ ...call, resolve, reject }));
    }
    if (answer && 'error' in answer) return this.inFlight(Promise.reject(answer.error));
    if (answer) return this.inFlight(Promise.resolve(copy(answer.value)));
    return this.inFlight(this.usualAnswer(call));
  }

  /** True when every call that is not held has been answered. */
  get settled(): boolean {
    return this.answersInFlight === 0;
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  /** Replaces the answer of later calls of the command; null goes back to the usual answer. */
  answer(cmd: string, answer: MockAnswer | null): void {
    if (answer === null) this.answers.delete(cmd);
    else this.answers.set(cmd, answer);
  }

  /** Settles the oldest held call of the command; without an answer it gets the usual one. */
  release(cmd: string, answer?: { value: unknown } | { error: unknown }): boolean {
    const index = this.held.findIndex((call) => call.cmd === cmd);
    if (index < 0) return false;
    const [call] = this.held.splice(index, 1);
    if (!answer) this.inFlight(this.usualAnswer(call)).then(call.resolve, call.reject);
    else if ('error' in answer) call.reject(answer.error);
    else call.resolve(copy(answer.value));
    return true;
  }

  heldCount(cmd: string): number {
    return this.held.filter((call) => call.cmd === cmd).length;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(copy(payload));
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): MockCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  private inFlight(answer: Promise<unknown>): Promise<unknown> {
    this.answersInFlight++;
    const landed = () => {
      this.answersInFlight--;
    };
    answer.then(landed, landed);
    return answer;
  }

  protected usualAnswer(call: MockCall): Promise<unknown> {
    switch (call.cmd) {
      case 'load_catalog':
      case 'refresh_installed':
        return Promise.resolve(copy(this.view));
      case 'get_settings':
        return Promise.resolve({ notify: this.notify });
      case 'set_notify':
        this.notify = call.args.on === true;
        return Promise.resolve(null);
      case 'install_app':
      case 'install_velm':
      case 'cancel_install':
      case 'open_app':
      case 'uninstall_app':
      case 'open_page':
        return Promise.resolve(null);
      default:
        return Promise.reject(`unknown command ${call.cmd}`);
    }
  }
}
