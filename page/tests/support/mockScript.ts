// The mock bridge as one plain script, built from its source, for a browser
// test to run before the page's own scripts (as the shell's injected script runs).
import { build, type Rolldown } from 'vite';
import { fileURLToPath } from 'node:url';
import type { MockOptions } from '../../src/mock/mockBridge';

let built: Promise<string> | null = null;

function buildMockScript(): Promise<string> {
  const entry = fileURLToPath(new URL('../../src/mock/browserEntry.ts', import.meta.url));
  return build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry, formats: ['iife'], name: 'velmMockBridge', fileName: 'mock' },
    },
  }).then((output) => {
    const outputs = (Array.isArray(output) ? output : [output]) as Rolldown.RolldownOutput[];
    const chunk = outputs[0].output.find((item) => item.type === 'chunk');
    if (!chunk || chunk.type !== 'chunk') throw new Error('the mock bridge did not build');
    return chunk.code;
  });
}

/** The init script that installs a mock bridge with these options. */
export async function mockInitScript(options: MockOptions): Promise<string> {
  built ??= buildMockScript();
  return `window.__velmMockOptions = ${JSON.stringify(options)};\n${await built}`;
}
