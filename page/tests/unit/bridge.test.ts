import { afterEach, describe, expect, test } from 'vitest';
import { invoke, listen, type VelmBridge } from '../../src/bridge';
import { errorText } from '../../src/errorText';

afterEach(() => {
  delete window.__VELM__;
});

describe('the bridge', () => {
  test('hands the command, its arguments and the answer through unchanged', async () => {
    const seen: unknown[] = [];
    window.__VELM__ = {
      invoke: (cmd, args) => {
        seen.push([cmd, args]);
        return cmd === 'open_app' ? Promise.reject('Unknown app.') : Promise.resolve({ notify: true });
      },
      listen: (event, handler) => {
        seen.push(event);
        handler({ id: 'a' });
        return Promise.resolve(() => seen.push('unlistened'));
      },
    };
    expect(await invoke('get_settings')).toEqual({ notify: true });
    await expect(invoke('open_app', { id: 'notes' })).rejects.toBe('Unknown app.');
    const stop = await listen('velm://progress', (payload) => seen.push(payload));
    stop();
    expect(seen).toEqual([['get_settings', {}], ['open_app', { id: 'notes' }], 'velm://progress', { id: 'a' }, 'unlistened']);
  });

  test.each<[string, VelmBridge | undefined]>([
    ['no bridge at all', undefined],
    [
      'a bridge that throws instead of rejecting',
      {
        invoke: () => {
          throw new Error('Something went wrong.');
        },
        listen: () => {
          throw new Error('Something went wrong.');
        },
      },
    ],
  ])('%s: calls reject, and the page shows its general text', async (_, bridge) => {
    window.__VELM__ = bridge;
    const reasons = await Promise.all([
      invoke('load_catalog').catch((reason) => errorText(reason)),
      listen('velm://progress', () => {}).catch((reason) => errorText(reason)),
    ]);
    expect(reasons).toEqual(['Something went wrong.', 'Something went wrong.']);
  });
});
