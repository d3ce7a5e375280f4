import type { NotifySwitch } from './hooks/useNotifySwitch';

/** The switch, the hint that says what it does, and why it could not change. */
export function NotifySwitchRow({ notifyOn, notifyError, toggleNotify }: NotifySwitch) {
  return (
    <>
      <label class="switch-row">
        <input type="checkbox" checked={notifyOn} onChange={(event) => toggleNotify(event.currentTarget.checked)} />
        Notify me about updates
      </label>
      <p class="hint">
        {notifyOn
          ? 'On: Velm stays in the system tray (closing the window keeps it there), starts with Windows, and checks about twice a day.'
          : 'Off. Turn on to keep Velm in the system tray and get a Windows notification when an app you have installed has an update.'}
      </p>
      {/* There before the error, so that a screen reader hears it when it appears. */}
      <div aria-live="polite">{notifyError && <p class="error">{notifyError}</p>}</div>
    </>
  );
}
