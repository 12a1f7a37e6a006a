#!/usr/bin/env bash
# Builds the INI reader fuzz target with clang (libFuzzer, ASan, UBSan) and
# runs it for the given seconds (default 60) on a corpus seeded with a small
# language file.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
out=${FUZZ_OUT:-$root/build/fuzz}
mkdir -p "$out/corpus-ini"
clang++ -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  $(pkg-config --cflags Qt6Core) "$root/tools/fuzz/fuzz_ini_file.cpp" "$root/platform/ini_file.cpp" \
  $(pkg-config --libs Qt6Core) -o "$out/fuzz_ini_file"
printf '\xef\xbb\xbf[Form1]\r\nMenu_File=&File\r\nK=" a, b "\r\n;c=d\r\n[Setting]\r\nLanguage=7\r\n' > "$out/corpus-ini/seed"
"$out/fuzz_ini_file" -max_total_time="$seconds" -max_len=4096 "$out/corpus-ini"
