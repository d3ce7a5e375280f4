import { useLayoutEffect, useState } from 'preact/hooks';

// A long list shows its first rows in the first frame and the rest in the next:
// more than fit in a tall window, so nothing visible arrives late.
const firstFrameRows = 24;
const restOfRowsFallbackMs = 250;

/** How many of `rowCount` rows to show now. */
export function useRowsInStages(rowCount: number): number {
  const [allRowsShown, setAllRowsShown] = useState(false);
  // The rest of a long list follows once the first frame has been painted (the
  // task after that frame's animation callbacks), or after a while in a window
  // that paints no frames, such as a hidden one.
  useLayoutEffect(() => {
    if (allRowsShown || rowCount <= firstFrameRows) return;
    let after: ReturnType<typeof setTimeout> | undefined;
    const showAll = () => setAllRowsShown(true);
    const frame = requestAnimationFrame(() => {
      after = setTimeout(showAll, 0);
    });
    const fallback = setTimeout(showAll, restOfRowsFallbackMs);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(after);
      clearTimeout(fallback);
    };
  }, [allRowsShown, rowCount]);
  return allRowsShown ? rowCount : firstFrameRows;
}
