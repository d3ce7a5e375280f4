// The page's one door to the backend. The shell injects window.__VELM__ before
// any page script runs; tests and the development server put a mock there.

export interface VelmBridge {
  /** Resolves with the command's JSON answer, rejects with its error text. */
  invoke(cmd: string, args?: object): Promise<unknown>;
  /** Resolves with the function that ends the subscription. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VELM__?: VelmBridge;
  }
}

// Looked up on every call rather than once, so a bridge installed after this
// module loaded (the development server's mock) is found too.
function currentBridge(): VelmBridge {
  const bridge = window.__VELM__;
  if (!bridge) throw new Error('Something went wrong.');
  return bridge;
}

export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  try {
    return currentBridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  try {
    return currentBridge().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}
