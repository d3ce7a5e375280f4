import { catalogueHost } from './config';
import { BrandText } from './BrandText';

export function PageHeader({ loading, onRefresh }: { loading: boolean; onRefresh: () => void }) {
  return (
    <header>
      <div>
        <h1>
          <BrandText text="quor Velm" />
        </h1>
        <p class="tagline">Install, update and open the quor apps</p>
      </div>
      <button class="icon-btn" title={`Check ${catalogueHost} again`} aria-label="Refresh" disabled={loading} onClick={onRefresh}>
        ↻
      </button>
    </header>
  );
}
