#!/usr/bin/env bash
# The test presets a contributor runs on the debug build: each one finds
# tests (every test has a label that some preset runs), and a preset that
# finds none fails instead of passing with nothing run.
# Run from the source folder, after the debug build.
set -uo pipefail
status=0
names() { sed -n 's/^ *Test *#[0-9]*: //p'; }
run_by_presets=""
for preset in unit integration e2e page packaging; do
  found=$(ctest --preset "$preset" -N 2>/dev/null | names)
  if [[ -n "$found" ]]; then
    echo "ok   ctest --preset $preset finds $(wc -l <<<"$found") tests"
  else
    echo "FAIL ctest --preset $preset finds no tests"; status=1
  fi
  run_by_presets+="$found"$'\n'
done
unrun=$(comm -23 <(ctest --test-dir build/debug -N | names | sort -u) <(sort -u <<<"$run_by_presets"))
[[ -z "$unrun" ]] && echo "ok   every test is run by a preset" ||
  { echo "FAIL tests that no preset runs:"; echo "$unrun"; status=1; }
if ctest --preset unit -R '^no test has this name$' >/dev/null 2>&1; then
  echo "FAIL ctest --preset unit passes when it finds no tests"; status=1
else
  echo "ok   a preset that finds no tests fails"
fi
exit $status
