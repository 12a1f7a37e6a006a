#!/usr/bin/env bash
# Layering rules of the tree:
#  - raster/ includes no Qt and no OpenCV header;
#  - engine/ includes no Qt Widgets header;
#  - outside bench/, nothing includes opencv2/imgproc or calls the OpenCV
#    kernels that the raster library implements itself.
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
      xargs -r grep -nE 'opencv2/imgproc|cv::(GaussianBlur|resize|erode|dilate)\b' || true)
if [ -n "$bad" ]; then echo "$bad" | sed 's/^/layering: OpenCV kernels outside bench\/: /'; fail=1; fi

if [ $fail -eq 0 ]; then echo "layering: ok"; fi
exit $fail
