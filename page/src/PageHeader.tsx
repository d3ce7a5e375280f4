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
      {/* The header's one control: disabled by its state alone while the list loads, so it keeps the focus. */}
      <button
        class="icon-btn"
        title={`Check ${catalogueHost} again`}
        aria-label="Refresh"
        aria-disabled={loading || undefined}
        onClick={loading ? undefined : onRefresh}
      >
        ↻
      </button>
    </header>
  );
}
