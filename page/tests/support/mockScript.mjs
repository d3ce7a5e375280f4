// The mock bridge as one plain script, built from its source, for a browser
// to run before the page's own scripts (as the shell's injected script runs).
import { build } from 'vite';
import { fileURLToPath } from 'node:url';

/** @type {Promise<string> | null} */
let built = null;

async function buildMockScript() {
  const entry = fileURLToPath(new URL('../../src/mock/browserEntry.ts', import.meta.url));
  const output = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry, formats: ['iife'], name: 'velmMockBridge', fileName: 'mock' },
    },
  });
  const outputs = /** @type {import('vite').Rolldown.RolldownOutput[]} */ (Array.isArray(output) ? output : [output]);
  const chunk = outputs[0].output.find((item) => item.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error('the mock bridge did not build');
  return chunk.code;
}

/**
 * The init script that installs a mock bridge with these options.
 * @param {import('../../src/mock/mockBridge').MockOptions} options
 * @returns {Promise<string>}
 */
export async function mockInitScript(options) {
  built ??= buildMockScript();
  return `window.__velmMockOptions = ${JSON.stringify(options)};\n${await built}`;
}
