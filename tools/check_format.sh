#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted with its
# .clang-format (clang-format 14, as Debian 12 ships it; other versions may
# format a few constructs differently). Files that must keep their own layout
# carry "// clang-format off". Prints the offending places; exit code 1 then.
set -uo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root" || exit 2
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print)
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "format: ok (${#files[@]} files)"
