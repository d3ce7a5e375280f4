import { useRef } from 'preact/hooks';
import type { BusyEntry, VelmUpdate } from './types';
import { cancelInstall } from './commands';
import { velmUpdateId } from './config';
import { downloadingText, stageText } from './stageText';
import { BrandText } from './BrandText';
import { ProgressBar } from './ProgressBar';
import { useFocusKept } from './hooks/useFocusKept';
import { Isolate, isolated } from './isolated';

export interface UpdateBannerProps {
  velmUpdate: VelmUpdate;
  busy?: BusyEntry;
  message?: string;
  onUpdate: () => void;
}

/** The program's own update, with its progress while it downloads. */
export function UpdateBanner({ velmUpdate, busy, message, onUpdate }: UpdateBannerProps) {
  const element = useRef<HTMLElement>(null);
  const focusKept = useFocusKept(element);
  const downloading = busy?.stage === 'downloading';
  return (
    <section ref={element} class="banner" {...focusKept}>
      <h2>
        <BrandText text="quor Velm" /> <Isolate text={velmUpdate.release.versionName} /> is available
      </h2>
      {/* Read out as they change, each stage once, as on a card. */}
      <div aria-live="polite">
        <p class="muted" aria-hidden={downloading || undefined}>
          {busy ? stageText(busy) : isolated`You have ${velmUpdate.current}. Velm will close while the installer runs.`}
        </p>
        {downloading && <span class="spoken">{downloadingText}</span>}
      </div>
      {downloading && (
        <ProgressBar done={busy.done} total={busy.total} label={`quor Velm ${velmUpdate.release.versionName} download`} />
      )}
      <div aria-live="polite">{message && <p class="error">{message}</p>}</div>
      <div class="actions">
        {/* Disabled by its state alone while the update runs, so it keeps the focus it was pressed with. */}
        <button class="primary" aria-disabled={!!busy || undefined} onClick={busy ? undefined : onUpdate}>
          Update quor Velm
        </button>
        {downloading && <button onClick={() => cancelInstall(velmUpdateId)}>Cancel</button>}
      </div>
    </section>
  );
}
