#!/usr/bin/env bash
# A distribution's build, as a packager runs it: a copy of the source tree
# with the page's packages vendored in page/node_modules, mounted read-only,
# built in a folder outside it without any network (a network namespace of
# its own with only loopback), configured as RPM's cmake macro does (only the
# tests switched off, an absolute CMAKE_INSTALL_LIBDIR), then installed into a
# DESTDIR under umask 077. Checks that the build writes nothing into the tree
# and deletes nothing there, and what the install holds.
#
#   tests/build/offline_read_only_build.sh SOURCE_DIR WORK_DIR
#
# SOURCE_DIR must hold page/node_modules (any build of the program makes it);
# WORK_DIR is emptied first and kept afterwards for a look at what failed.
set -euo pipefail
if (($# != 2)); then
  echo "usage: tests/build/offline_read_only_build.sh SOURCE_DIR WORK_DIR" >&2
  exit 2
fi
source_dir=$(realpath "$1")
work=$(realpath -m "$2")
status=0
fail() { echo "FAIL $1"; status=1; }
ok() { echo "ok   $1"; }

[[ -d "$source_dir/page/node_modules" ]] || {
  echo "offline_read_only_build: $source_dir/page/node_modules is missing (build the program once first)" >&2
  exit 2
}
unshare -rmn true 2>/dev/null || {
  echo "offline_read_only_build: can't make a mount and network namespace here (unshare -rmn)" >&2
  exit 2
}

rm -rf "$work"
tree="$work/source" build="$work/build" root="$work/root"
mkdir -p "$tree" "$build"

# The tree as a release tarball holds it: the tracked files (and new ones not
# yet committed), without any build folder; then the vendored packages, as a
# packager's own `npm ci` left them.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 cp --parents -a -t "$tree" 2>/dev/null || true)
else
  (cd "$source_dir" && tar --exclude=./build --exclude=./page/node_modules -cf - .) | tar -xf - -C "$tree"
fi
cp -a "$source_dir/page/node_modules" "$tree/page/"
rm -f "$tree/page/node_modules/.velm-lock-hash"  # what an earlier build-page kept there, no packager's
listing() { (cd "$tree" && find . -printf '%y %m %s %T@ %p\n' | sort); }
before=$(listing)

# Inside: the tree read-only, only loopback, and npm told to stay offline
# should it run at all. The user's umask is kept for the install, so the
# configure and build run under the usual one.
inside=$(cat <<'EOF'
set -euo pipefail
mount --bind "$TREE" "$TREE"
mount -o remount,bind,ro "$TREE"
cmake -S "$TREE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=/usr/lib64 -DVELM_TESTS=OFF >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD" -j "$JOBS" >"$BUILD/build.log" 2>&1 || { tail -50 "$BUILD/build.log"; exit 1; }
(umask 077 && DESTDIR="$ROOT" cmake --install "$BUILD" >"$BUILD/install.log" 2>&1) || { cat "$BUILD/install.log"; exit 1; }
EOF
)
if TREE=$tree BUILD=$build ROOT=$root JOBS=${VELM_JOBS:-$(nproc)} npm_config_offline=true \
  unshare -rmn bash -c "$inside"; then
  ok "an offline build from a read-only tree with a vendored node_modules"
else
  fail "an offline build from a read-only tree with a vendored node_modules (logs in $build)"
fi
[[ "$(listing)" == "$before" ]] || fail "the build changed the source tree: $(diff <(echo "$before") <(listing) | head -20)"

# What was installed.
if [[ -d "$root" ]]; then
  link="$root/usr/bin/quor-velm"
  if [[ -L "$link" && "$(readlink "$link")" != /* && -x "$(dirname "$link")/$(readlink "$link")" &&
        "$(realpath "$link")" == "$root/usr/lib64/quor-velm/quor-velm" ]]; then
    ok "bin/quor-velm is a relative link to lib64/quor-velm/quor-velm"
  else
    fail "bin/quor-velm: $(ls -l "$link" 2>&1)"
  fi
  grep -qxF /usr/bin/quor-velm "$build/install_manifest.txt" && ok "the link is in install_manifest.txt" ||
    fail "install_manifest.txt lacks /usr/bin/quor-velm"
  narrow=$(find "$root" -mindepth 1 -type d ! -perm 0755 -printf '%m %p\n')
  [[ -z "$narrow" ]] && ok "every installed folder is 0755 under umask 077" || fail "folders not 0755: $narrow"
  version=$(sed -n 's/^project(quor_velm VERSION \([0-9.]*\) .*/\1/p' "$tree/CMakeLists.txt")
  date=$(sed -n 's/^set(VELM_RELEASE_DATE \([0-9-]*\))$/\1/p' "$tree/CMakeLists.txt")
  metainfo="$root/usr/share/metainfo/app.quor.velm.metainfo.xml"
  if [[ -n "$version" && -n "$date" ]] && grep -qF "<release version=\"$version\" date=\"$date\"/>" "$metainfo"; then
    ok "the AppStream release has the project's version ($version) and release date ($date)"
  else
    fail "the AppStream release isn't the project's version and date: $(grep -F '<release ' "$metainfo" 2>&1)"
  fi
fi
exit $status
