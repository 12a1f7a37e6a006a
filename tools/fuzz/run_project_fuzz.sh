#!/usr/bin/env bash
# Builds the project-reader fuzz target with clang (libFuzzer, ASan, UBSan)
# and runs it for the given seconds (default 60) on a corpus seeded with a
# small header.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
out=${FUZZ_OUT:-$root/build/fuzz}
mkdir -p "$out/corpus-project"
clang++ -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  $(pkg-config --cflags Qt6Core) "$root/tools/fuzz/fuzz_project_header.cpp" "$root/engine/project_psd.cpp" \
  $(pkg-config --libs Qt6Core) -o "$out/fuzz_project_header"
# Seed: tag 1 (4 x 3), tag 15 (dpi 72), the end marker, then "8BPS".
printf '\x01\x00\x08\x00\x00\x00\x04\x00\x00\x00\x03\x00\x00\x00\x0f\x00\x04\x00\x00\x00\x48\x00\x00\x00\xff\xff8BPS\x00\x01' > "$out/corpus-project/seed"
"$out/fuzz_project_header" -max_total_time="$seconds" -max_len=8192 "$out/corpus-project"
