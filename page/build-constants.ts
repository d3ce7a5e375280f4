// The page's build-time texts come from the backend's own configuration
// header, so the two can never disagree. Read once per build or test run.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const headerPath = fileURLToPath(new URL('../src/common/build_config.h', import.meta.url));

function stringConstant(header: string, name: string): string {
  const match = header.match(
    new RegExp(`inline constexpr std::string_view ${name} = "((?:[^"\\\\]|\\\\.)*)";`),
  );
  if (!match) throw new Error(`${headerPath} defines no text constant ${name}`);
  return match[1];
}

export function pageDefines(): Record<string, string> {
  const header = readFileSync(headerPath, 'utf8');
  return {
    __CATALOGUE_HOST__: JSON.stringify(stringConstant(header, 'catalogue_host')),
    __RELEASE_ACCOUNT_LABEL__: JSON.stringify(stringConstant(header, 'release_account_label')),
  };
}
