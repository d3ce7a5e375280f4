#!/usr/bin/env bash
# scripts/build-page, which the program's build runs, stops the build with a
# message that says what is missing and that the program needs its page.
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
exit $status
