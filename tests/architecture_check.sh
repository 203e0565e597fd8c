#!/bin/bash
# What may include what (docs/architecture.md): platform/ includes nothing
# of the project outside itself; sim/ includes only itself, the drivers'
# wire headers and the BIOS channel table it implements for the host.
# Quoted includes only; each is resolved as the compiler would (the file's
# folder, then the folder's own include roots).
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
bad=0

# check ROOM ALLOWED_OUTSIDE... : every include of ROOM resolves inside ROOM
# or to one of the allowed files.
check() {
  local room=$1; shift
  local f inc target
  while IFS= read -r f; do
    while IFS= read -r inc; do
      target=
      for base in "$(dirname "$f")" "$root/$room" "$root" "$root/platform" "$root/platform/smbus"; do
        if [[ -f $base/$inc ]]; then
          target=$(realpath "$base/$inc")
          break
        fi
      done
      if [[ -z $target ]]; then
        echo "$f: include \"$inc\" not found" >&2
        bad=1
        continue
      fi
      [[ $target == "$root/$room/"* ]] && continue
      local ok=0 a
      for a in "$@"; do
        [[ $target == "$root/$a" ]] && ok=1
      done
      if ((!ok)); then
        echo "${f#"$root"/}: includes ${target#"$root"/}" >&2
        bad=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done < <(find "$root/$room" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \))
}

check platform
check sim biosservice/bios_wire.h smbus/smbus_wire.h platform/bios_channel.h
exit $bad
