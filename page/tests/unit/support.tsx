// Rendering in the simulated document, with every render, effect and pending
// answer of the mock bridge carried out before a test looks at the screen.
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { vi } from 'vitest';
import { MainPage } from '../../src/MainPage';
import { MockBridge, type MockOptions } from '../../src/mock/mockBridge';

export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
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
export async function step(action: () => void): Promise<void> {
  await act(async () => {
    action();
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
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

export function click(element: Element): void {
  element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
}

export function rightClick(element: Element, x: number, y: number): MouseEvent {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 });
  element.dispatchEvent(event);
  return event;
}
