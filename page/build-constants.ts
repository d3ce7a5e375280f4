// The page's build-time texts come from the backend's own configuration: the
// build writes them as JSON (build-constants.cpp) and names the file in
// VELM_PAGE_CONSTANTS, so the two can never disagree. Read once per build or test run.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// Where the debug preset's build writes them, for page development without CMake in front.
const debugBuildConstants = fileURLToPath(new URL('../build/debug/page/constants.json', import.meta.url));

export interface PageConstants {
  catalogueHost: string;
  releaseAccountLabel: string;
  velmId: string;
  contentSecurityPolicy: string;
}

function constantsFile(): string {
  const named = process.env.VELM_PAGE_CONSTANTS;
  if (named) return named;
  if (existsSync(debugBuildConstants)) return debugBuildConstants;
  throw new Error(
    'The page needs the constants the build writes: build it through CMake ' +
      '(cmake --preset debug && cmake --build --preset debug --target velm_page), ' +
      'or name the file in VELM_PAGE_CONSTANTS',
  );
}

export function pageConstants(): PageConstants {
  const file = constantsFile();
  const constants = JSON.parse(readFileSync(file, 'utf8')) as Partial<PageConstants>;
  for (const name of ['catalogueHost', 'releaseAccountLabel', 'velmId', 'contentSecurityPolicy'] as const) {
    if (typeof constants[name] !== 'string') throw new Error(`${file} holds no text ${name}`);
  }
  return constants as PageConstants;
}

export function pageDefines(): Record<string, string> {
  const constants = pageConstants();
  return {
    __CATALOGUE_HOST__: JSON.stringify(constants.catalogueHost),
    __RELEASE_ACCOUNT_LABEL__: JSON.stringify(constants.releaseAccountLabel),
    __VELM_ID__: JSON.stringify(constants.velmId),
  };
}
