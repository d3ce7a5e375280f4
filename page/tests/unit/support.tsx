// Rendering in the simulated document, with every render, effect and pending
// answer of the mock bridge carried out before a test looks at the screen.
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { vi } from 'vitest';
import { MainPage } from '../../src/MainPage';
import { MockBridge, type MockOptions } from '../../src/mock/mockBridge';

// A task, not a microtask: by the time it runs, every promise chain that an
// answer started has run to its end. The tests' fake timers leave it alone.
function nextTask(): Promise<void> {
  return new Promise((done) => setImmediate(done));
}

/**
 * Carries out an action, then renders, effects and the mock bridge's answers
 * until a round starts with every answer delivered and asks for nothing new
 * (held calls wait for the test to release them).
 */
async function settleAfter(action: () => void): Promise<void> {
  await act(async () => {
    action();
    await nextTask();
  });
  const mock = window.__VELM__ instanceof MockBridge ? window.__VELM__ : null;
  if (!mock) return;
  for (let round = 0; ; round++) {
    if (round === 100) throw new Error('the mock bridge did not settle');
    const wasSettled = mock.settled;
    const callsBefore = mock.calls.length;
    await act(nextTask);
    if (wasSettled && mock.calls.length === callsBefore) return;
  }
}

export function settle(): Promise<void> {
  return settleAfter(() => {});
}

export async function mount(node: ComponentChild): Promise<{ root: HTMLElement; unmount: () => Promise<void> }> {
  const root = document.createElement('div');
  document.body.append(root);
  await act(() => render(node, root));
  await settle();
  return {
    root,
    unmount: async () => {
      await act(() => render(null, root));
      root.remove();
    },
  };
}

/** Runs an interaction and everything that follows from it. */
export function step(action: () => void): Promise<void> {
  return settleAfter(action);
}

export async function advance(ms: number): Promise<void> {
  await step(() => vi.advanceTimersByTime(ms));
}

export interface MainPageScreen {
  mock: MockBridge;
  root: HTMLElement;
  unmount: () => Promise<void>;
}

export async function mountMainPage(options: MockOptions = {}): Promise<MainPageScreen> {
  const mock = new MockBridge(options);
  window.__VELM__ = mock;
  const { root, unmount } = await mount(<MainPage />);
  return { mock, root, unmount };
}

export function text(element: Element | null | undefined): string {
  return element?.textContent ?? '';
}

export function $(root: ParentNode, selector: string): HTMLElement {
  const found = root.querySelector<HTMLElement>(selector);
  if (!found) throw new Error(`nothing matches ${selector}`);
  return found;
}

export function cardOf(root: ParentNode, name: string): HTMLElement {
  const card = [...root.querySelectorAll<HTMLElement>('article.card')].find((element) => text(element.querySelector('.name')) === name);
  if (!card) throw new Error(`no card for ${name}`);
  return card;
}

export function buttonNamed(root: ParentNode, label: string): HTMLButtonElement {
  const button = [...root.querySelectorAll<HTMLButtonElement>('button')].find((element) => text(element) === label);
  if (!button) throw new Error(`no button ${label}`);
  return button;
}

/** Disabled, by its attribute or, for a control that keeps the focus, by its state. */
export function unusable(button: HTMLElement): boolean {
  return (button as HTMLButtonElement).disabled || button.getAttribute('aria-disabled') === 'true';
}

/** A click as a pointer makes it: pressed and let go on the element. */
export function click(element: Element): void {
  for (const type of ['mousedown', 'mouseup', 'click']) {
    element.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
  }
}

export function rightClick(element: Element, x: number, y: number): MouseEvent {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 });
  element.dispatchEvent(event);
  return event;
}
