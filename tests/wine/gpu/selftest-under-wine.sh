#!/usr/bin/env bash
# sigweave-selftest.exe under Wine: Wine's D3DCompile rejects compute shaders, so the self-test must stop
# with exit code 2 ("cannot run"), show the library's initialization failure line and report no case as
# passed. A real Windows machine runs the cases instead.
# Usage: selftest-under-wine.sh SELFTEST_EXE   (run by the Wine tier, with DISPLAY and WINEPREFIX set)
set -uo pipefail
exe=${1:?usage: selftest-under-wine.sh SELFTEST_EXE}
output=$("$WINE" "$exe" 2>&1)
rc=$?
printf '%s\n' "$output"
failures=0
if [ "$rc" -eq 2 ]; then
    echo "ok: exit code 2"
else
    echo "FAIL: exit code $rc, expected 2"
    failures=$((failures + 1))
fi
expected='^log: Dolby Vision tunnel: D3D11 packing initialization failed \(0x[0-9a-f]{8}\): cannot create the packing shaders$'
if printf '%s\n' "$output" | tr -d '\r' | grep -Eq "$expected"; then
    echo "ok: the initialization failure line"
else
    echo "FAIL: no initialization failure line"
    failures=$((failures + 1))
fi
if printf '%s\n' "$output" | grep -q '^PASS'; then
    echo "FAIL: a case passed although nothing can be packed here"
    failures=$((failures + 1))
fi
exit $failures
