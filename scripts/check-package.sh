#!/usr/bin/env bash
# Checks a Windows package made by scripts/package.sh: check-package.sh dist/sigweave-<version>-win64.zip
#   - exactly the expected files, in one folder named after the zip;
#   - SHA256SUMS.txt matches every other file;
#   - sigweave.dll exports every function include/sigweave.h declares (SWV_API) and the rundll32 entries,
#     nothing else (no C++ names);
#   - the DLL and the programs import only Windows system DLLs (no MinGW runtime DLLs);
#   - the guide names the log and sigweave-check.exe.
set -euo pipefail
zip=${1:?usage: check-package.sh ZIP}
here=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$zip" .zip)
fail() { echo "check-package: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"

expected=$(printf '%s\n' SHA256SUMS.txt include/sigweave.h sigweave-check.exe sigweave-guide.txt \
    sigweave-selftest.exe sigweave.dll winprobe.exe | LC_ALL=C sort)
actual=$(cd "$work" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$actual" = "$(sed "s|^|$name/|" <<<"$expected")" ] || fail "unexpected contents:
$actual"
(cd "$work/$name" && sha256sum --quiet -c SHA256SUMS.txt) || fail "SHA256SUMS.txt does not match"

dll="$work/$name/sigweave.dll"
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | LC_ALL=C sort)
declared=$(sed -n 's/^SWV_API [^(]* SWV_CALL \([a-z_0-9]*\)(.*/\1/p' "$here/include/sigweave.h" | LC_ALL=C sort)
[ -n "$declared" ] || fail "no SWV_API declarations found in include/sigweave.h"
for fn in $declared DvDiagDumpW DvGuardW DvExitHelperW DvRestoreW; do
    grep -qx "$fn" <<<"$exports" || fail "sigweave.dll does not export $fn"
done
while read -r fn; do
    [ -z "$fn" ] && continue
    grep -qx "$fn" <<<"$declared" && continue
    [[ "$fn" =~ ^Dv[A-Za-z]+W$ ]] && continue # a rundll32 entry point
    fail "sigweave.dll exports $fn, which include/sigweave.h does not declare"
done <<<"$exports"

allowed=" kernel32.dll user32.dll advapi32.dll msvcrt.dll dxgi.dll d3d11.dll dbghelp.dll gdi32.dll ntdll.dll ole32.dll d3dcompiler_47.dll "
for file in sigweave.dll winprobe.exe sigweave-check.exe sigweave-selftest.exe; do
    imports=$(x86_64-w64-mingw32-objdump -p "$work/$name/$file" | sed -n 's/^\s*DLL Name: //p')
    [ -n "$imports" ] || fail "$file has no import table"
    for dll_name in $imports; do
        lower=${dll_name,,}
        [[ "$allowed" == *" $lower "* ]] || fail "$file imports $dll_name (not a Windows system DLL)"
    done
done

guide="$work/$name/sigweave-guide.txt"
grep -qF 'C:\ProgramData\LumaForge\mpv-dv.log' "$guide" || fail "the guide does not name the log"
grep -qF 'sigweave-check.exe' "$guide" || fail "the guide does not name sigweave-check.exe"
echo "check-package: $zip ok ($(wc -l <<<"$exports") exports)"
