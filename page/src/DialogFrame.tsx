import type { ComponentChildren } from 'preact';

export interface DialogFrameProps {
  label: string;
  onClose: () => void;
  children: ComponentChildren;
}

/** The scrim over the window with its dialog; a click on the scrim beside the dialog closes it. */
export function DialogFrame({ label, onClose, children }: DialogFrameProps) {
  return (
    <div class="scrim" onClick={onClose}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label={label} onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}
