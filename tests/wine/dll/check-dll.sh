#!/usr/bin/env bash
# sigweave.dll exports its functions by undecorated name and imports only DLLs that Windows itself has
# (so it needs no mingw runtime DLLs next to it).
# Usage: check-dll.sh OBJDUMP DLL   (run by the Wine tier: WINEPREFIX holds a fresh Windows system folder)
set -euo pipefail
objdump=${1:?usage: check-dll.sh OBJDUMP DLL}
dll=${2:?usage: check-dll.sh OBJDUMP DLL}
failures=0

dump=$("$objdump" -p "$dll")
exports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*\[ *[0-9][0-9]*\] \([A-Za-z_][A-Za-z0-9_@]*\)$/\1/p')
# Every function include/sigweave.h declares, and the rundll32 entries.
expected="swv_api_version swv_log swv_create swv_destroy swv_render swv_gui_texture swv_finish
    swv_set_frame_options swv_get_frame_status swv_windows_hdr swv_content_type swv_output swv_output_idle
    swv_check_output swv_poll_output swv_unknown_sdr swv_remove_leftover swv_set_options swv_diag
    swv_monitor_gpu DvDiagDumpW DvGuardW DvExitHelperW DvRestoreW"
for name in $expected; do
    if printf '%s\n' "$exports" | grep -qx "$name"; then
        echo "ok: exports $name"
    else
        echo "FAIL: $name is not exported by that name"
        failures=$((failures + 1))
    fi
done
# A function the header gained must join the list above.
header="$(dirname "$0")/../../../include/sigweave.h"
if [ -f "$header" ]; then
    for name in $(sed -n 's/^SWV_API [^(]* SWV_CALL \([a-z_0-9]*\)(.*/\1/p' "$header"); do
        if ! printf '%s\n' $expected | grep -qx "$name"; then
            echo "FAIL: include/sigweave.h declares $name, which this check does not know"
            failures=$((failures + 1))
        fi
    done
fi

system32="$WINEPREFIX/drive_c/windows/system32"
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p')
[ -n "$imports" ] || { echo "FAIL: no import table found"; exit 1; }
for name in $imports; do
    if printf '%s' "$name" | grep -Eqi '^(libstdc\+\+|libgcc|libwinpthread)'; then
        echo "FAIL: imports the mingw runtime DLL $name"
        failures=$((failures + 1))
    elif [ -n "$(find "$system32" -maxdepth 1 -iname "$name" -print -quit)" ]; then
        echo "ok: imports the system DLL $name"
    else
        echo "FAIL: imports $name, which is not in the Windows system folder"
        failures=$((failures + 1))
    fi
done
exit $failures
