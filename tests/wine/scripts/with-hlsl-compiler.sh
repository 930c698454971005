#!/usr/bin/env bash
# Runs a Windows program with the prefix's real HLSL compiler (scripts/hlsl-compiler.sh install put it into
# system32; the prefix itself keeps Wine's own, so this run asks for the native one), for the tests that
# need sigweave.dll's shaders compiled.
# Usage: with-hlsl-compiler.sh EXE [ARGS...]   (run by the Wine tier)
set -uo pipefail
exe=${1:?usage: with-hlsl-compiler.sh EXE [ARGS...]}
shift
sys="$WINEPREFIX/drive_c/windows/system32"
if [ ! -s "$sys/d3dcompiler_47.dll" ] || [ ! -s "$sys/vkd3dsh.dll" ] ||
    grep -qa "Wine placeholder DLL" "$sys/d3dcompiler_47.dll"; then
    echo "FAIL: the HLSL compiler is not installed in the prefix; see $SIGWEAVE_WINE_TIER_DIR/logs/hlsl-compiler.log" \
        "(scripts/hlsl-compiler.sh fetch needs Debian's trixie archive)"
    exit 1
fi
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;d3dcompiler_47=n"
exec "$WINE" "$exe" "$@"
