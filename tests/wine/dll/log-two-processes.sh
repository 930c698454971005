#!/usr/bin/env bash
# The real DLL writes the real log file: three texts of one process around a text of a second process.
# Usage: log-two-processes.sh HOST_EXE   (run by the Wine tier: WINE and WINEPREFIX are set)
set -euo pipefail
host=${1:?usage: log-two-processes.sh HOST_EXE}
tag="swv-wine-log-$$-$RANDOM"

# The host checks the file through the Windows API (order, process ids, time stamps)...
"$WINE" "$host" log "$tag"

# ...and here it is read from the Linux side, where C:\ProgramData really is.
file="$WINEPREFIX/drive_c/ProgramData/LumaForge/mpv-dv.log"
[ -f "$file" ] || { echo "FAIL: $file does not exist"; exit 1; }
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[[0-9]+\] '
got=$(grep -a -- "$tag" "$file" | sed -E "s/$stamp//" | tr -d '\r')
expected="$tag first
$tag from the second process
$tag second, line one
$tag second, line two"
if [ "$got" != "$expected" ]; then
    printf 'FAIL: the tagged lines of %s are\n%s\n' "$file" "$got"
    exit 1
fi
stamped=$(grep -a -- "$tag" "$file" | grep -Ec "$stamp.*"$'\r$' || true)
[ "$stamped" = 4 ] || { echo "FAIL: $stamped of 4 lines are stamped and end in CR LF"; exit 1; }
echo "ok: $file holds the four lines in order, stamped, CR LF"
