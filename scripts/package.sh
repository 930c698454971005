#!/usr/bin/env bash
# Builds the Windows release package: the windows-release preset (mingw-w64 cross build, Release, no
# tests), then dist/sigweave-<version>-win64.zip holding one folder sigweave-<version>-win64/ with
#   sigweave.dll, winprobe.exe, sigweave-check.exe, sigweave-selftest.exe,
#   include/sigweave.h, sigweave-guide.txt (README.md's "User guide" section, CR LF line ends),
#   SHA256SUMS.txt (sha256sum of every other file, `sha256sum -c` reads it).
# The version is the project version of CMakeLists.txt (project(... VERSION x.y.z)), read from the build.
# Then scripts/check-package.sh checks the zip. As root it installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
sigweave_ensure_packages

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j "$jobs"

build=build/windows-release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
name="sigweave-$version-win64"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/$name"
mkdir -p "$root/include"
for file in sigweave.dll winprobe.exe sigweave-check.exe sigweave-selftest.exe; do
    cp "$build/bin/$file" "$root/$file"
    x86_64-w64-mingw32-strip --strip-debug "$root/$file"
done
cp include/sigweave.h "$root/include/sigweave.h"

# The guide: README.md's "## User guide" section up to the next second-level heading.
awk '/^## User guide/{on=1} on && /^## / && !/^## User guide/{exit} on' README.md >"$stage/guide.md"
[ -s "$stage/guide.md" ] || { echo "package: README.md has no '## User guide' section" >&2; exit 1; }
sed 's/$/\r/' "$stage/guide.md" >"$root/sigweave-guide.txt"

(cd "$root" && find . -type f ! -name SHA256SUMS.txt -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS.txt)

mkdir -p dist
zip="dist/$name.zip"
rm -f "$zip" "$zip.partial"
(cd "$stage" && zip -q -X -r "$OLDPWD/$zip.partial" "$name")
mv "$zip.partial" "$zip"
echo "package: $zip"
scripts/check-package.sh "$zip"
