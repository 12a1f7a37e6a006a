#!/usr/bin/env bash
# Checks tools/check_layering.sh itself: on a small tree of allowed includes
# it passes, and each planted violation alone makes it fail with its rule.
set -uo pipefail
script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/check_layering.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

clean_tree() {
  rm -rf "$tmp/t"
  mkdir -p "$tmp/t"/{platform/core,platform/widgets,raster,engine,panels,dialogs,mainwindow,app}
  cd "$tmp/t" || exit 2
  echo '#include <vector>' > platform/core/a.h
  echo '#include "platform/core/a.h"' > platform/b.h
  echo '#include "platform/b.h"' > platform/widgets/c.h
  printf '#include "platform/core/a.h"\n#include "raster/d.h"\n#include <omp.h>\n' > raster/d.h
  printf '#include "raster/d.h"\n#include "platform/b.h"\n#include <QImage>\n' > engine/e.h
  printf '#include "engine/e.h"\n#include "platform/widgets/c.h"\n' > panels/f.h
  printf '#include "engine/e.h"\n#include "panels/f.h"\n' > dialogs/g.h
  printf '#include "dialogs/g.h"\n#include "panels/f.h"\n' > mainwindow/h.h
  printf '#include "mainwindow/h.h"\n' > app/i.cpp
}

failures=0
clean_tree
if ! out=$(bash "$script" "$tmp/t"); then
  echo "FAIL: the clean tree is refused:"; echo "$out"; failures=$((failures + 1))
fi

# folder/file, included path, words expected in the message
cases=(
  "platform/core/x.h|platform/b.h|platform/core/ includes only"
  "platform/core/x.h|raster/d.h|platform/core/ includes only"
  "platform/x.h|platform/widgets/c.h|platform/ must not"
  "platform/x.h|engine/e.h|platform/ must not"
  "platform/widgets/x.h|raster/d.h|platform/widgets/ must not"
  "raster/x.h|engine/e.h|raster/ includes only"
  "raster/x.cpp|platform/b.h|raster/ includes only"
  "engine/x.h|mainwindow/h.h|engine/ must not"
  "engine/x.cpp|dialogs/g.h|engine/ must not"
  "engine/x.h|platform/widgets/c.h|engine/ must not"
  "panels/x.h|mainwindow/h.h|panels/ and dialogs/"
  "dialogs/x.cpp|mainwindow/h.h|panels/ and dialogs/"
  "mainwindow/x.h|app/i.h|mainwindow/ must not"
  "raster/x.h|QtCore/QString|must not include Qt"
  "engine/x.h|QWidget|must not include Qt Widgets"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include expect <<< "$c"
  clean_tree
  if [[ $include == Q* ]]; then echo "#include <$include>" > "$file"; else echo "#include \"$include\"" > "$file"; fi
  if out=$(bash "$script" "$tmp/t"); then
    echo "FAIL: $file including $include is not refused"; failures=$((failures + 1))
  elif ! grep -qF "$expect" <<< "$out"; then
    echo "FAIL: $file including $include: the message does not say \"$expect\":"; echo "$out"
    failures=$((failures + 1))
  fi
done
if [ $failures -ne 0 ]; then exit 1; fi
echo "layering check: ${#cases[@]} violations refused, the clean tree passes"
