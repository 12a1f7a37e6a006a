#!/usr/bin/env bash
# Builds one fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for
# the given seconds (default 60), seeded with its kept corpus:
#   tools/fuzz/run_fuzz.sh picture_bytes|kel_stream|state_params|preset_file|ini_file|project_header [seconds]
# The kept corpus, tests/data/fuzz/<target>/, is copied into the working
# corpus build/fuzz/corpus-<target> (FUZZ_OUT moves build/fuzz), which the run
# grows; the kept one is never written. A crash is saved as build/fuzz/crash-*:
# once it is fixed, copy that file into tests/data/fuzz/<target>/ so that the
# corpus replay in ctest keeps it found. To refresh the kept corpus with a
# small set that covers what the working corpus reached:
#   build/fuzz/fuzz_<target> -merge=1 tests/data/fuzz/<target> build/fuzz/corpus-<target>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
target=${1:-}
seconds=${2:-60}
case "$target" in
  picture_bytes) sources=(engine/picture_bytes.cpp) ;;
  kel_stream) sources=(raster/kel_stream_format.cpp raster/arrays.cpp raster/channel.cpp) ;;
  state_params) sources=(engine/state_params.cpp platform/core/strings.cpp) ;;
  preset_file) sources=(panels/preset_format.cpp) ;;
  ini_file) sources=(platform/ini_file.cpp) qt=1 ;;
  project_header) sources=(engine/project_psd.cpp) qt=1 ;;
  *) echo "usage: $0 picture_bytes|kel_stream|state_params|preset_file|ini_file|project_header [seconds]" >&2; exit 2 ;;
esac
qtflags=()
qtlibs=()
if [ "${qt:-0}" = 1 ]; then
  read -r -a qtflags <<<"-fPIC $(pkg-config --cflags Qt6Core)"
  read -r -a qtlibs <<<"$(pkg-config --libs Qt6Core)"
fi
out=${FUZZ_OUT:-$root/build/fuzz}
corpus="$out/corpus-$target"
mkdir -p "$corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  ${qtflags[@]+"${qtflags[@]}"} "$root/tools/fuzz/fuzz_$target.cpp" "${sources[@]/#/$root/}" \
  ${qtlibs[@]+"${qtlibs[@]}"} -o "$out/fuzz_$target"
cp -n "$root/tests/data/fuzz/$target"/* "$corpus"/
cd "$out"
"$out/fuzz_$target" -max_total_time="$seconds" -max_len=4096 "$corpus"
