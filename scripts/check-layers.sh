#!/usr/bin/env bash
# Fails when a file of src/base/, the bottom layer, includes from a folder
# above it: base may include its own headers and the system's, nothing of
# another folder of src/ or of the top level (bgen/, db/ and the rest). The
# other layers' known links against the order are listed in src/README.md;
# only base's includes are checked here.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folders an include could reach through the include paths (src/ and the top
# level), base itself left out.
above=()
for d in src/*/ */; do
  d="${d%/}"
  d="${d#src/}"
  [ "$d" = base ] || [ "$d" = src ] || above+=("$d")
done

status=0
while IFS= read -r -d '' file; do
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\<\"]([^\>\"]+)[\>\"] ]] || continue
    path="${BASH_REMATCH[1]}"
    first="${path#src/}"
    first="${first%%/*}"
    bad=0
    [[ "$path" == *..* ]] && bad=1
    if [[ "$path" == */* ]]; then
      for d in "${above[@]}"; do [ "$first" = "$d" ] && bad=1; done
    fi
    if [ "$bad" = 1 ]; then
      echo "$file:$n: includes '$path' from above the base layer" >&2
      status=1
    fi
  done < "$file"
done < <(find src/base -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
[ "$status" = 0 ] && echo "src/base/ includes nothing from the layers above it"
exit "$status"
