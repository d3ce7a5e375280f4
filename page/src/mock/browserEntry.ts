// Built into a plain script that a browser test runs before the page's own,
// as the shell's injected script would: window.__velmMockOptions in,
// window.__VELM__ (and window.__velmMock, for the test to steer) out.
import { MockBridge, type MockOptions } from './mockBridge';

declare global {
  interface Window {
    __velmMockOptions?: MockOptions;
    __velmMock?: MockBridge;
  }
}

const mock = new MockBridge(window.__velmMockOptions);
window.__velmMock = mock;
window.__VELM__ = mock;
