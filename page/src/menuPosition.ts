export const menuWidth = 190;
/** Four 34 px items, padding and border make 146 px; a little more keeps it clear of the edge. */
export const menuHeight = 148;
export const menuMargin = 4;

/** Where the context menu's top left corner goes: at the pointer, pulled inside the window. */
export function menuPosition(
  x: number,
  y: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  return {
    left: Math.max(menuMargin, Math.min(x, windowWidth - menuWidth - menuMargin)),
    top: Math.max(menuMargin, Math.min(y, windowHeight - menuHeight - menuMargin)),
  };
}
