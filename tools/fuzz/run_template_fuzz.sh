#!/usr/bin/env bash
# Builds the template structure fuzz target with clang (libFuzzer, ASan,
# UBSan) and runs it for the given seconds (default 60) on a corpus seeded
# with a little-endian RGBA and a big-endian RGB template from the shared
# template writer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
out=${FUZZ_OUT:-$root/build/fuzz}
mkdir -p "$out/corpus-template"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$root/tools/fuzz/fuzz_template_tiff.cpp" "$root/engine/template_tiff.cpp" -o "$out/fuzz_template_tiff"
clang++ -std=c++20 -O1 -I"$root" "$root/tools/fuzz/template_seeds.cpp" -o "$out/template_seeds"
"$out/template_seeds" "$out/corpus-template"
"$out/fuzz_template_tiff" -max_total_time="$seconds" -max_len=4096 "$out/corpus-template"
