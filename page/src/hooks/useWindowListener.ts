import { useLayoutEffect, useRef } from 'preact/hooks';

/** Calls the latest handler for each of the window's events of that type while the page is shown. */
export function useWindowListener(type: string, handler: (event: Event) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useLayoutEffect(() => {
    const listener = (event: Event) => latest.current(event);
    window.addEventListener(type, listener);
    return () => window.removeEventListener(type, listener);
  }, [type]);
}
