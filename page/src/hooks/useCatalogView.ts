import { useLayoutEffect, useState } from 'preact/hooks';
import type { CatalogView } from '../types';
import { invoke } from '../bridge';
import { fallbackView } from '../commands';

export interface CatalogViewState {
  catalogView: CatalogView | null;
  loading: boolean;
  reload: () => void;
  refreshRows: () => void;
}

/**
 * The view the backend last answered, in the order the answers arrive, and the
 * two ways to ask for it. `onView` sees every new view as it is shown.
 */
export function useCatalogView(onView: (view: CatalogView) => void): CatalogViewState {
  const [catalogView, setCatalogView] = useState<CatalogView | null>(null);
  const [loading, setLoading] = useState(true);

  const showView = (view: CatalogView) => {
    setCatalogView(view);
    onView(view);
  };

  const reload = () => {
    setLoading(true);
    invoke<CatalogView>('load_catalog')
      .then(showView, (reason) => showView(fallbackView(reason)))
      .finally(() => setLoading(false));
  };

  const refreshRows = () => {
    invoke<CatalogView>('refresh_installed').then(showView, () => {});
  };

  // A layout effect, so load_catalog goes out before the first paint rather than
  // a frame later, and a quick answer shows its rows in the first frame.
  useLayoutEffect(reload, []);

  return { catalogView, loading, reload, refreshRows };
}
