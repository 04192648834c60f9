#!/usr/bin/env bash
# scripts/build-windows packs a Windows build as the distribution medium:
# the last line of its output is a zip holding one folder with the programs
# the build made, the help page and the sample Data folder, nothing else.
#   build_windows_test.sh <source dir> <Windows build dir> <work dir>
set -euo pipefail
source_dir=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"

out=$(VANTREL_WINDOWS_BUILD_DIR="$build" VANTREL_DIST_DIR="$work" "$source_dir/scripts/build-windows" x86_64 2>"$work/stderr")
zip_path=$(printf '%s\n' "$out" | tail -n 1)
[ "$zip_path" = "$work/Vantrel-windows-x86_64.zip" ] || { echo "last line: '$zip_path'"; exit 1; }
[ -f "$zip_path" ] || { echo "no zip at $zip_path"; exit 1; }

expected=$( {
  echo Vantrel/
  echo Vantrel/Vantrel.html
  echo Vantrel/vantrel-cli.exe
  [ -f "$build/bin/Vantrel.exe" ] && echo Vantrel/Vantrel.exe
  [ -f "$build/bin/VantrelStation.exe" ] && echo Vantrel/VantrelStation.exe
  echo Vantrel/Data/
  (cd "$source_dir" && find Data -type f | sed 's|^|Vantrel/|')
} | sort)
actual=$(unzip -Z1 "$zip_path" | sort)
if [ "$actual" != "$expected" ]; then
  echo "the zip holds:"; echo "$actual"; echo "expected:"; echo "$expected"
  exit 1
fi
# The packed files are the build's and the source's, byte for byte.
unzip -q "$zip_path" -d "$work/unpacked"
cmp "$build/bin/vantrel-cli.exe" "$work/unpacked/Vantrel/vantrel-cli.exe"
# The windows, where the build has them: the installer's and the station's.
for window in Vantrel VantrelStation; do
  if [ -f "$build/bin/$window.exe" ]; then
    cmp "$build/bin/$window.exe" "$work/unpacked/Vantrel/$window.exe"
  fi
done
cmp "$source_dir/ui/Vantrel.html" "$work/unpacked/Vantrel/Vantrel.html"
diff -r "$source_dir/Data" "$work/unpacked/Vantrel/Data"
echo "medium: $(unzip -Z1 "$zip_path" | tr '\n' ' ')"
