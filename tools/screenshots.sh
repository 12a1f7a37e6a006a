#!/usr/bin/env bash
# Screenshots of the real window under Xvfb at 1920 x 1080: the portrait
# opened, retouched, and each page of the right bar, in English and in Thai.
#   tools/screenshots.sh [PICTURE] [OUTDIR]
# PICTURE defaults to the scikit-image astronaut, OUTDIR to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
picture=${1:-/usr/lib/python3/dist-packages/skimage/data/astronaut.png}
out=${2:-$root/build/screenshots}
build=$(vz_configure_release "$root")
cmake --build "$build" --target vz_screenshots program_folder
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/vz_screenshots" "$picture" "$out"
