#!/usr/bin/env bash
# scripts/build-page, which the program's build runs, stops the build with a
# message that says what is missing and that the program needs its page; with
# page/node_modules short of a package and no registry, or in a tree that
# can't be written, it names the package and leaves node_modules as it was.
# $1: scripts/build-page
set -uo pipefail
build_page=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

expect_failure() {  # <case> <expected text> <command>...
  local name=$1 expected=$2
  shift 2
  local output code
  output=$("$@" 2>&1)
  code=$?
  if ((code == 0)); then
    echo "FAIL $name: the build of the page succeeded"; status=1
  elif [[ "$output" != *"$expected"* || "$output" != *"quor Velm embeds its finished page, so it can't be built without it."* ]]; then
    echo "FAIL $name: unclear message:"; echo "$output"; status=1
  else
    echo "ok   $name"
  fi
}

# A PATH with the shell's basic tools and no npm.
mkdir "$work/bin"
for tool in bash realpath dirname; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
echo '{}' >"$work/constants.json"

expect_failure "npm missing" "npm is missing" env PATH="$work/bin" bash "$build_page" "$work/dist" "$work/constants.json"
expect_failure "constants missing" "the page's constants $work/none.json are missing" \
  "$build_page" "$work/dist" "$work/none.json"
[[ ! -e "$work/dist" ]] || { echo "FAIL: a failed build left $work/dist"; status=1; }

# A copy of the scripts and the page, with its packages, one of them missing.
source_root=$(realpath "$(dirname "$build_page")/..")
if [[ -d "$source_root/page/node_modules" ]]; then
  mkdir -p "$work/tree/scripts"
  cp "$build_page" "$(dirname "$build_page")/check-page-packages" "$work/tree/scripts/"
  (cd "$source_root" && tar --exclude=./page/node_modules/.vite --exclude=./page/node_modules/.vite-temp -cf - page) |
    tar -xf - -C "$work/tree"
  rm -rf "$work/tree/page/node_modules/preact"
  kept=$(cd "$work/tree/page/node_modules" && find . | sort)
  # npm set to work offline, and npm without any network (a namespace of its
  # own) nor a cache that holds the package.
  expect_failure "a package missing, npm offline" "is set to work offline:
  preact@" env npm_config_offline=true "$work/tree/scripts/build-page" "$work/dist" "$work/constants.json"
  if unshare -rn true 2>/dev/null; then
    expect_failure "a package missing, no network" "npm ci failed; is the npm registry reachable?). These are missing or differ:
  preact@" env npm_config_fetch_retries=0 npm_config_cache="$work/npm-cache" \
      unshare -rn "$work/tree/scripts/build-page" "$work/dist" "$work/constants.json"
  else
    echo "skip a package missing, no network: unshare -rn is not allowed here"
  fi
  # The tree mounted read-only (a packager's): nothing to install the packages
  # into, so nothing is fetched (no network here shows it) and nothing staged.
  if unshare -rmn true 2>/dev/null; then
    read_only_build='mount --bind "$TREE" "$TREE" && mount -o remount,bind,ro "$TREE" && exec "$TREE/scripts/build-page" "$@"'
    expect_failure "a package missing, the tree read-only" "page/node_modules doesn't hold the packages of package-lock.json, and the source tree can't be written" \
      env npm_config_fetch_retries=0 npm_config_cache="$work/npm-cache" TREE="$work/tree" \
      unshare -rmn bash -c "$read_only_build" read-only-build "$work/dist" "$work/constants.json"
    [[ ! -e "$work/dist.packages" ]] || { echo "FAIL: the read-only tree's build left $work/dist.packages"; status=1; }
  else
    echo "skip a package missing, the tree read-only: unshare -rmn is not allowed here"
  fi
  [[ "$(cd "$work/tree/page/node_modules" && find . | sort)" == "$kept" ]] ||
    { echo "FAIL: a failed install changed page/node_modules"; status=1; }
else
  echo "FAIL: $source_root/page/node_modules is missing (build the page once first)"; status=1
fi
exit $status
