#!/bin/bash
# Rebuilds one commit twice, from two clones in folders of different names
# and depths, with `make dist` in each, and compares the zips and the
# Windows Installer packages byte for byte.
# Slow (two full builds of both presets): run by hand or in CI, as
# `make repro-check` (COMMIT defaults to HEAD; JOBS as for make).
#
#   repro_check.sh [COMMIT]
set -uo pipefail

repo=$(git rev-parse --show-toplevel) || exit 2
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}") || exit 2
jobs=${JOBS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() { # folder
  git clone -q --no-checkout "$repo" "$1" && git -C "$1" checkout -q "$commit" || return 1
  # The environment a developer's shell may carry must not reach either run.
  env -u SOURCE_DATE_EPOCH -u SIGN_PFX -u SIGN_PASS -u SIGN_PASS_FILE \
    make -C "$1" --no-print-directory JOBS="$jobs" dist >"$1.log" 2>&1 \
    || { tail -n 30 "$1.log"; echo "repro-check: make dist failed in $1"; return 1; }
}

one=$work/a
two=$work/second/clone-with-a-longer-name
mkdir -p "$work/second"
echo "repro-check: $commit in $one and $two"
build "$one" && build "$two" || exit 1

failures=0
for zip in "$one"/build/dist/*.zip "$one"/build/dist/*.msi; do
  name=${zip##*/}
  if cmp -s "$zip" "$two/build/dist/$name"; then
    echo "same      $name $(sha256sum "$zip" | cut -d' ' -f1)"
  else
    echo "DIFFERENT $name"
    failures=$((failures + 1))
    # Which files differ, to start the search from.
    mkdir -p "$work/x1/$name" "$work/x2/$name"
    if [ "${name%.msi}" != "$name" ]; then
      (cd "$work/x1/$name" && msiextract "$zip" >/dev/null) && (cd "$work/x2/$name" && msiextract "$two/build/dist/$name" >/dev/null)
    else
      (cd "$work/x1/$name" && unzip -q "$zip") && (cd "$work/x2/$name" && unzip -q "$two/build/dist/$name")
    fi
    diff -rq "$work/x1/$name" "$work/x2/$name" | sed 's/^/          /'
  fi
done
[ -n "$(ls "$one"/build/dist/*.zip 2>/dev/null)" ] && [ -n "$(ls "$one"/build/dist/*.msi 2>/dev/null)" ] ||
  { echo "repro-check: no zips or no packages"; exit 1; }
[ "$failures" = 0 ] && echo "repro-check: the zips and packages are identical" || echo "repro-check: $failures file(s) differ"
exit $((failures != 0))
