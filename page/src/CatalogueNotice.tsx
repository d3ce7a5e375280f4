import { catalogueHost } from './config';

/** Says where the list came from when it is not live; any other notice shows nothing. */
export function CatalogueNotice({ notice }: { notice: string | null }) {
  if (notice === 'offline') {
    return <p class="notice">{`Can’t reach ${catalogueHost}. Showing the last list that was saved.`}</p>;
  }
  if (notice === 'unavailable') {
    return <p class="notice">{`Can’t reach ${catalogueHost} and nothing is saved yet. Check your connection, then press ↻.`}</p>;
  }
  return null;
}
