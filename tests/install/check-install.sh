#!/usr/bin/env bash
# Installs the build into a temporary prefix, validates the desktop entry and the software-centre
# metadata there, and starts the installed program away from the build tree.
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

id=app.vellicor.Vellicor
for f in bin/vellicor share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg; do
  [[ -f $prefix/$f ]] || { echo "missing from the installation: $f"; exit 1; }
done

# The readers of images and PDFs, which the program loads from beside itself on first use.
[[ -n $(find "$prefix" -name 'libvellicor_readers.so' -path '*/vellicor/*') ]] ||
  { echo "missing from the installation: the readers module"; exit 1; }

desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/$id.metainfo.xml"
grep -q "^Icon=$id\$" "$prefix/share/applications/$id.desktop"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg"

# The program must come up from the prefix alone: still running after a few seconds means its
# window loaded (a QML failure ends it at once with status 1).
mkdir -p "$work/data" "$work/elsewhere"
cd "$work/elsewhere"
status=0
env -i HOME="$work" PATH=/usr/bin:/bin XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
  QT_QPA_PLATFORM=offscreen timeout 4 "$prefix/bin/vellicor" >"$work/out.log" 2>&1 || status=$?
if [[ $status -ne 124 ]]; then
  echo "the installed program ended with status $status:"; cat "$work/out.log"; exit 1
fi
[[ -f $work/data/Vellicor/conversations.json ]] || { echo "the installed program wrote no chat file"; exit 1; }
echo "installed and started from $prefix"
