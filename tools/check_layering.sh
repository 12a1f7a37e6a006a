#!/usr/bin/env bash
# Layering rules of the tree:
#  - raster/ includes no Qt and no OpenCV header;
#  - engine/ includes no Qt Widgets header;
#  - outside bench/, nothing includes opencv2/imgproc or calls the OpenCV
#    kernels that the raster library implements itself. The one exception:
#    the face detector (engine/face_detector_opencv.cpp) includes
#    opencv2/imgproc.hpp for its grey conversion and histogram equalisation;
#  - no upward include: every library exports the repository root as an
#    include path, so only this check stops a lower layer from including a
#    higher one. From the bottom: platform/core, platform, platform/widgets,
#    raster (platform/core only), engine, then panels and dialogs, then
#    mainwindow, then app. panels/ does not include dialogs/ either: the
#    panels reach the window and its forms only through their interfaces.
set -u
root=${1:-.}
cd "$root" || exit 2
fail=0

src() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) 2>/dev/null; }

bad=$(src raster | xargs -r grep -nE '^\s*#\s*include\s*[<"](Q[A-Za-z]|Qt[A-Za-z]*/|opencv)' || true)
if [ -n "$bad" ]; then echo "$bad" | sed 's/^/layering: raster\/ must not include Qt or OpenCV: /'; fail=1; fi

widgets='QtWidgets/|Q(Widget|MainWindow|Dialog|Application|PushButton|Label|MessageBox|LineEdit|CheckBox|ComboBox|SpinBox|Slider|Layout|HBoxLayout|VBoxLayout|GridLayout|Menu|MenuBar|ToolBar|StatusBar|ScrollArea|FileDialog|TabWidget|ListWidget|ProgressBar|RadioButton|GroupBox|Frame|Splitter|DockWidget|TextEdit|PlainTextEdit|AbstractButton|ToolButton|Style)\b'
bad=$(src engine | xargs -r grep -nE "^\s*#\s*include\s*[<\"]($widgets)" || true)
if [ -n "$bad" ]; then echo "$bad" | sed 's/^/layering: engine\/ must not include Qt Widgets: /'; fail=1; fi
bad=$(src . | grep -v '^\./bench/' | grep -v '^\./build' | grep -v '^\./tools/check_layering.sh' |
      xargs -r grep -nE 'opencv2/imgproc|cv::(GaussianBlur|resize|erode|dilate)\b' |
      grep -vE '^\./engine/face_detector_opencv\.cpp:[0-9]+:\s*#\s*include\s*<opencv2/imgproc\.hpp>' || true)
if [ -n "$bad" ]; then echo "$bad" | sed 's/^/layering: OpenCV kernels outside bench\/: /'; fail=1; fi

# upward <files...> -- <rule text> <forbidden include prefixes> [<allowed prefixes>]
upward() {
  local files=() rule forbid allow
  while [ "$1" != "--" ]; do files+=("$1"); shift; done
  shift
  rule=$1 forbid=$2 allow=${3:-}
  bad=$(printf '%s\n' "${files[@]}" | grep -v '^$' | xargs -r grep -nE "^\s*#\s*include\s*\"($forbid)" || true)
  if [ -n "$bad" ] && [ -n "$allow" ]; then
    bad=$(echo "$bad" | grep -vE "#\s*include\s*\"($allow)" || true)
  fi
  if [ -n "$bad" ]; then echo "$bad" | sed "s|^|layering: $rule: |"; fail=1; fi
}
above_platform='raster/|engine/|mainwindow/|panels/|dialogs/|app/'
mapfile -t core < <(src platform/core)
mapfile -t plat < <(find platform -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) 2>/dev/null)
mapfile -t widgets < <(src platform/widgets)
mapfile -t rast < <(src raster)
mapfile -t eng < <(src engine)
mapfile -t side < <(src panels dialogs)
mapfile -t pan < <(src panels)
mapfile -t main < <(src mainwindow)
upward "${core[@]}" -- "platform/core/ includes only platform/core/" "$above_platform|platform/" "platform/core/"
upward "${plat[@]}" -- "platform/ must not include the layers above it" "$above_platform|platform/widgets/"
upward "${widgets[@]}" -- "platform/widgets/ must not include the layers above it" "$above_platform"
upward "${rast[@]}" -- "raster/ includes only raster/ and platform/core/" "engine/|mainwindow/|panels/|dialogs/|app/|platform/" "platform/core/"
upward "${eng[@]}" -- "engine/ must not include mainwindow/, panels/, dialogs/, app/ or platform/widgets/" "mainwindow/|panels/|dialogs/|app/|platform/widgets/"
upward "${side[@]}" -- "panels/ and dialogs/ must not include mainwindow/ or app/" "mainwindow/|app/"
upward "${pan[@]}" -- "panels/ must not include dialogs/" "dialogs/"
upward "${main[@]}" -- "mainwindow/ must not include app/" "app/"

if [ $fail -eq 0 ]; then echo "layering: ok"; fi
exit $fail
