import type { AppRow } from './types';
import { openPage } from './commands';
import { BrandText } from './BrandText';
import { DialogFrame } from './DialogFrame';
import { cleanReleaseNotes } from './cleanReleaseNotes';
import { formatSize } from './formatSize';
import { isolated } from './isolated';

export interface ReleaseNotesDialogProps {
  row: AppRow;
  onClose: () => void;
}

export function ReleaseNotesDialog({ row, onClose }: ReleaseNotesDialogProps) {
  const { app } = row;
  const { versionName, date, size, notes } = app.release;
  return (
    <DialogFrame label={app.name} appId={app.id} onClose={onClose}>
      <h2>
        <BrandText text={app.name} />
      </h2>
      <p class="muted">{isolated`Version ${versionName} · released ${date || 'unknown'} · ${formatSize(size)}`}</p>
      <pre>{notes ? cleanReleaseNotes(notes) : 'No release notes.'}</pre>
      <div class="actions">
        {app.page !== '' && <button onClick={() => openPage(app.page)}>Open page</button>}
        <button class="primary" onClick={onClose}>
          Close
        </button>
      </div>
    </DialogFrame>
  );
}
