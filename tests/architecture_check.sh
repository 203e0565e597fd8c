#!/bin/bash
# What may include what: every row of the table in docs/architecture.md of
# the tree given (default: this one). A folder may include itself and what
# its row's last column names in backticks (a folder ends in '/'); a row
# that says "anything" is not checked. Quoted includes only; each is
# resolved as the compiler would: the including file's folder first (so
# "../x.h" too), then the folders the build puts on the include path.
#
#   architecture_check.sh [TREE]
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd) || exit 2
table=$root/docs/architecture.md
[[ -f $table ]] || { echo "architecture_check: no $table" >&2; exit 2; }
bad=0

# The include path: every product folder that holds a header.
mapfile -t roots < <(cd "$root" && find . -name '*.h' -not -path './build/*' -not -path './tests/*' \
  -not -path './bench/*' -not -path './.git/*' -printf '%h\n' | sed 's|^\./\?||' | sort -u)

resolve() { # FILE INCLUDE: the included file's path under the tree, or nothing
  local f=$1 inc=$2 base
  for base in "$(dirname "$f")" "${roots[@]/#/$root/}" "$root"; do
    # A header the build generates from a template counts as the template.
    if [[ -f $base/$inc ]]; then
      realpath -m "$base/$inc"
      return
    elif [[ -f $base/$inc.in ]]; then
      realpath -m "$base/$inc.in"
      return
    fi
  done
}

# check ROOM ALLOWED... : every include of ROOM resolves inside ROOM or to
# an allowed file or folder.
check() {
  local room=$1; shift
  local f inc target a ok
  [[ -d $root/$room ]] || { echo "architecture_check: the table names $room, the tree has no such folder" >&2; bad=1; return; }
  while IFS= read -r f; do
    while IFS= read -r inc; do
      target=$(resolve "$f" "$inc")
      if [[ -z $target ]]; then
        echo "${f#"$root"/}: include \"$inc\" not found" >&2
        bad=1
        continue
      fi
      ok=0
      for a in "$room" "$@"; do
        if [[ $a == */ ]]; then
          [[ $target == "$root/$a"* ]] && ok=1
        else
          [[ $target == "$root/$a" ]] && ok=1
        fi
      done
      if ((!ok)); then
        echo "${f#"$root"/}: includes ${target#"$root"/}" >&2
        bad=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done < <(find "$root/$room" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \))
}

# The rows: | `folder/` | holds | may include |
rows=0
while IFS='|' read -r _ folder _ allowed _; do
  folder=$(sed -n 's/^[[:space:]]*`\([^`]*\/\)`[[:space:]]*$/\1/p' <<<"$folder")
  [[ -n $folder ]] || continue
  rows=$((rows + 1))
  [[ $allowed == *anything* ]] && continue
  mapfile -t names < <(grep -o '`[^`]*`' <<<"$allowed" | tr -d '`')
  check "${folder%/}/" "${names[@]}"
done < <(sed -n '/^## Rooms/,/^## /p' "$table" | grep '^|')
((rows)) || { echo "architecture_check: no rows in the table of $table" >&2; exit 2; }
exit $bad
