#!/usr/bin/env bash
# Builds the layer and selection stream fuzz target with clang (libFuzzer,
# ASan, UBSan) and runs it for the given seconds (default 60) on a corpus
# seeded with a small layer stream and a small selection stream.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
out=${FUZZ_OUT:-$root/build/fuzz}
mkdir -p "$out/corpus-kel-stream"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$root/tools/fuzz/fuzz_kel_stream.cpp" "$root/raster/kel_stream_format.cpp" "$root/raster/arrays.cpp" \
  "$root/raster/channel.cpp" -o "$out/fuzz_kel_stream"
# Seeds: a 2 x 1 layer at (3, -1) with alpha; a 3 x 3 selection with a hard mask.
printf '\xff\xf0\xff\xa1\x08\x00\x03\x00\x00\x00\xff\xff\xff\xff\xff\xf2\x02\x00\x00\x00\x01\x00\x00\x00\x02\x03\x02\x01\x07\x06\x05\x04\x08\xff\xf3\xff\xf1' > "$out/corpus-kel-stream/layer"
printf '\xff\xf0\xff\xa1\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xa2\x04\x00\xfa\x00\x00\x00\xff\xf2\x03\x00\x00\x00\x03\x00\x00\x00\x03\xff\x00\x00\x00\x00\x11\x00\x00\x01\xff\xf3\xff\xf2\x03\x00\x00\x00\x03\x00\x00\x00\x04\x81\x80\xff\xf3\xff\xf1' > "$out/corpus-kel-stream/select"
"$out/fuzz_kel_stream" -max_total_time="$seconds" -max_len=4096 "$out/corpus-kel-stream"
