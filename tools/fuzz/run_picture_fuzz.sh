#!/usr/bin/env bash
# Builds the picture structure fuzz target with clang (libFuzzer, ASan,
# UBSan) and runs it for the given seconds (default 60) on a corpus seeded
# with small JPEG and TIFF headers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
out=${FUZZ_OUT:-$root/build/fuzz}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/engine/picture_bytes.cpp" "$root/tools/fuzz/fuzz_picture_bytes.cpp" -o "$out/fuzz_picture_bytes"
# Seeds: SOI + APP2 ICC chunk + SOF + SOS without EOI; a little- and a big-endian TIFF directory.
printf '\xff\xd8\xff\xe2\x00\x12ICC_PROFILE\x00\x01\x01ab\xff\xc0\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00\xff\xda\x00\x02\x12\x34' > "$out/corpus/jpeg"
printf 'II*\x00\x08\x00\x00\x00\x02\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00\x73\x87\x07\x00\x80\x00\x00\x00\x08\x00\x00\x00\x08\x00\x00\x00' > "$out/corpus/tiff-le"
printf 'MM\x00*\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x08' > "$out/corpus/tiff-be"
"$out/fuzz_picture_bytes" -max_total_time="$seconds" -max_len=4096 "$out/corpus"
