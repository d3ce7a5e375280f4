import type { BusyEntry, VelmUpdate } from './types';
import { cancelInstall } from './commands';
import { velmUpdateId } from './config';
import { stageText } from './stageText';
import { BrandText } from './BrandText';
import { ProgressBar } from './ProgressBar';
import { Isolate, isolated } from './isolated';

export interface UpdateBannerProps {
  velmUpdate: VelmUpdate;
  busy?: BusyEntry;
  message?: string;
  onUpdate: () => void;
}

/** The program's own update, with its progress while it downloads. */
export function UpdateBanner({ velmUpdate, busy, message, onUpdate }: UpdateBannerProps) {
  return (
    <section class="banner">
      <h2>
        <BrandText text="quor Velm" /> <Isolate text={velmUpdate.release.versionName} /> is available
      </h2>
      {/* Read out as the progress or the message changes; the region has no box of its own. */}
      <div aria-live="polite">
        <p class="muted">
          {busy ? stageText(busy) : isolated`You have ${velmUpdate.current}. Velm will close while the installer runs.`}
        </p>
        {busy?.stage === 'downloading' && (
          <ProgressBar done={busy.done} total={busy.total} label={`quor Velm ${velmUpdate.release.versionName} download`} />
        )}
        {message && <p class="error">{message}</p>}
      </div>
      <div class="actions">
        <button class="primary" disabled={!!busy} onClick={onUpdate}>
          Update quor Velm
        </button>
        {busy?.stage === 'downloading' && <button onClick={() => cancelInstall(velmUpdateId)}>Cancel</button>}
      </div>
    </section>
  );
}
