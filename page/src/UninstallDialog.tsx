import type { AppRow } from './types';
import { BrandText } from './BrandText';
import { DialogFrame } from './DialogFrame';
import { Isolate, isolated } from './isolated';

export interface UninstallDialogProps {
  row: AppRow;
  onConfirm: () => void;
  onClose: () => void;
}

export function UninstallDialog({ row, onConfirm, onClose }: UninstallDialogProps) {
  const name = row.app.name;
  return (
    <DialogFrame label={`Uninstall ${name}`} appId={row.app.id} onClose={onClose}>
      <h2>
        Uninstall <Isolate text={name}><BrandText text={name} /></Isolate>?
      </h2>
      <p class="muted">
        {isolated`Velm opens ${name}’s own uninstaller and you finish it there. Windows may ask for approval first. Velm doesn’t remove anything itself.`}
      </p>
      <p class="muted">
        {'The uninstaller may offer to delete the app’s data, such as your library or settings. Leave that unticked if you want to keep them.'}
      </p>
      <div class="actions">
        <button onClick={onClose}>Cancel</button>
        <button class="primary" onClick={onConfirm}>
          Open uninstaller
        </button>
      </div>
    </DialogFrame>
  );
}
