import { useLayoutEffect } from 'preact/hooks';

/**
 * While a menu is open, any press elsewhere, blur, resize, scroll (of the page
 * or anything in it) or Escape closes it. A layout effect, so the listeners are
 * there as soon as the menu is on screen.
 */
export function useMenuDismissal(menu: object | null, close: () => void): void {
  useLayoutEffect(() => {
    if (!menu) return;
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
}
