// The page's build-time texts come from the backend's own configuration
// header, so the two can never disagree. Read once per build or test run.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const headerPath = fileURLToPath(new URL('../src/common/build_config.h', import.meta.url));

/** A text constant of the backend's configuration; adjacent literals are joined as C++ joins them. */
export function backendTextConstant(name: string): string {
  const header = readFileSync(headerPath, 'utf8');
  const declaration = header.match(new RegExp(`inline constexpr std::string_view ${name} =((?:\\s*"(?:[^"\\\\]|\\\\.)*")+);`));
  if (!declaration) throw new Error(`${headerPath} defines no text constant ${name}`);
  return [...declaration[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((literal) => literal[1].replace(/\\(.)/g, '$1')).join('');
}

export function pageDefines(): Record<string, string> {
  return {
    __CATALOGUE_HOST__: JSON.stringify(backendTextConstant('catalogue_host')),
    __RELEASE_ACCOUNT_LABEL__: JSON.stringify(backendTextConstant('release_account_label')),
  };
}
