import { useLayoutEffect, useState } from 'preact/hooks';
import type { NotifySettings } from '../types';
import { invoke } from '../bridge';
import { errorText } from '../errorText';

export interface NotifySwitch {
  notifyOn: boolean;
  notifyError: string | null;
  toggleNotify: (on: boolean) => void;
}

/** The switch follows the user at once; a failed change turns it back and says why. */
export function useNotifySwitch(): NotifySwitch {
  const [notifyOn, setNotifyOn] = useState(false);
  const [notifyError, setNotifyError] = useState<string | null>(null);

  useLayoutEffect(() => {
    invoke<NotifySettings>('get_settings').then(
      (settings) => setNotifyOn(settings.notify),
      () => {},
    );
  }, []);

  const toggleNotify = (on: boolean) => {
    setNotifyError(null);
    setNotifyOn(on);
    invoke('set_notify', { on }).catch((reason) => {
      setNotifyOn(!on);
      setNotifyError(errorText(reason));
    });
  };

  return { notifyOn, notifyError, toggleNotify };
}
