#!/usr/bin/env bash
# scripts/demo as a new user first runs it on a fresh clone, without a
# display: its own build step, in a build folder where nothing else was built,
# must give a program that shows the list (saved as a screenshot). And when
# the program can't open its window (here: its web engine module isn't beside
# it), the demo shows the program's own error line before it ends.
#
#   tests/build/demo_first_run.sh WORK_DIR
#
# WORK_DIR is emptied first and kept afterwards for a look at what failed.
set -uo pipefail
if (($# != 1)); then
  echo "usage: tests/build/demo_first_run.sh WORK_DIR" >&2
  exit 2
fi
root=$(realpath "$(dirname "$0")/../..")
work=$(realpath -m "$1")
status=0
fail() { echo "FAIL $1"; status=1; }
ok() { echo "ok   $1"; }

rm -rf "$work"
mkdir -p "$work"
demo() { env -u DISPLAY -u WAYLAND_DISPLAY "$root/scripts/demo" "$@"; }

if demo --build-folder "$work/build" --folder "$work/demo" >"$work/first-run.log" 2>&1 &&
  grep -qF "the list on a virtual display: $work/demo/screenshot.png" "$work/first-run.log" &&
  [[ -s "$work/demo/screenshot.png" ]]; then
  ok "the demo's first run in a fresh build folder shows the list"
else
  fail "the demo's first run in a fresh build folder (log: $work/first-run.log):"
  tail -30 "$work/first-run.log"
fi

# The program alone, without the module it loads for its window.
mkdir "$work/alone"
if cp "$work/build/quor-velm-testbuild" "$work/alone/" 2>/dev/null; then
  demo --program "$work/alone/quor-velm-testbuild" --folder "$work/demo-alone" >"$work/alone.log" 2>&1
  code=$?
  if ((code != 0)) && grep -qF "quor Velm: couldn't open the window: The web view engine could not be loaded:" \
    "$work/alone.log"; then
    ok "a program that can't open its window has its own error line shown"
  else
    fail "a program that can't open its window (status $code; log: $work/alone.log):"
    tail -30 "$work/alone.log"
  fi
else
  fail "the demo's build left no $work/build/quor-velm-testbuild"
fi
exit $status
