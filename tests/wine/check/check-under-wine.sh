#!/usr/bin/env bash
# The user guide's commands under Wine (one display, no NVIDIA driver): sigweave-check.exe, whose
# every refusal is the product's own line, which only reads the saved state (its bytes and the folder
# stay as they were, no log file appears), exits 2 on bad input and saves no EDID when none can be read;
# then `rundll32 sigweave.dll,DvRestore` with no argument, `status` and `keep-sdr`, and their log lines.
#   check-under-wine.sh SIGWEAVE_CHECK_EXE SIGWEAVE_DLL
set -euo pipefail
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work="$SIGWEAVE_WINE_TIER_DIR/check"
rm -rf "$work" && mkdir -p "$work"
cp "$exe" "$work/sigweave-check.exe"
cp "$2" "$work/sigweave.dll"
cd "$work"
data="$WINEPREFIX/drive_c/sigweave-check-data"
rm -rf "$data" && mkdir -p "$data"
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { grep -qF -- "$2" <<<"$1" || fail "missing $2 in: $1"; }

# The check with PROGRAMDATA on a folder of its own: its journal folder, and where the library's log
# would go.
check() { "$WINE" cmd /c "set PROGRAMDATA=C:\\sigweave-check-data&& sigweave-check.exe $*"; }
snapshot() { (cd "$data" && find . -printf '%p %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }

# No saved state.
before=$(snapshot)
out=$(check --json) || fail "exit $? without a saved state"
has "$out" '"driver":false,"pathsRead":true,'
[ "$(grep -o '"gdiName"' <<<"$out" | wc -l)" -eq 1 ] || fail "not one display: $out"
has "$out" '"nvidia":false,"uniqueHdmi":false,"capabilityWord":null,"capabilityStatus":-3'
has "$out" '"reason":"target-unverified"'
has "$out" '"edid":{"read":false,"status":-3,'
has "$out" '"refused":"DV entry rejected before display changes: target-unverified (Windows=-1 source=0 driverHDR=-1 output=-1 DXGI=-1 target='
has "$out" '"lastEntryResult":2'
has "$out" '"journal":{"present":false,"restore":["DV recovery inspection: no saved state; nothing to restore."]}'
[ "$(snapshot)" = "$before" ] || fail "the check wrote into PROGRAMDATA"

# A saved state that cannot be read: the inspection says so, and the file stays as it was.
mkdir -p "$data/mpv-Velmor-DV"
printf 'not a journal' >"$data/mpv-Velmor-DV/output-state.bin"
before=$(snapshot)
out=$(check --json --fps 59.94 --size 3840) || fail "exit $? with a saved state"
has "$out" '"fps":59.94,"size":3840,'
has "$out" '"journal":{"present":true,"restore":["DV recovery inspection: begin; read-only, no display/state changes.","DV recovery inspection: saved state unavailable; no NVAPI calls."]}'
[ "$(snapshot)" = "$before" ] || fail "the check changed the saved state"

# The text form says the same.
out=$(check) || fail "text exit $?"
has "$out" 'NVIDIA driver: not available (no NVIDIA card or driver)'
has "$out" 'unique HDMI target on NVIDIA: no'
has "$out" 'refused: DV entry rejected before display changes: target-unverified'
has "$out" 'recovery journal: present'

# --save-edid: no EDID to save under Wine.
mkdir -p "$data/edids"
err=$(check --save-edid 'C:\sigweave-check-data\edids' 2>&1 >/dev/null) || fail "save-edid exit $?"
has "$err" 'no EDID read, nothing saved'
[ -z "$(ls -A "$data/edids")" ] || fail "--save-edid wrote a file without an EDID"

# Bad input: exit 2 with the usage.
for bad in "--fps abc" "--fps 0" "--fps 1e3" "--size 1280" "--options 010" "--bogus" "--fps"; do
    set +e
    err=$(check "$bad" 2>&1 >/dev/null)
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "'$bad' exited $status"
    has "$err" 'usage: sigweave-check.exe'
done
# The explicit restore, its inspection and the current-SDR confirmation, with nothing saved.
rm -rf "$data" && mkdir -p "$data"
log="$data/LumaForge/mpv-dv.log"
for argument in "" " status" " keep-sdr"; do
    "$WINE" cmd /c "set PROGRAMDATA=C:\\sigweave-check-data&& rundll32 sigweave.dll,DvRestore$argument" ||
        fail "rundll32 DvRestore$argument exited $?"
done
lines=$(sed 's/^[^]]*\] //' "$log" | tr -d '\r')
expected="Dolby Vision output: restore on request: nothing to restore.
DV recovery inspection: begin; read-only, no display/state changes.
DV recovery inspection: saved state unavailable; no NVAPI calls.
Dolby Vision output: explicit current-SDR check: 0; no display setters."
[ "$lines" = "$expected" ] || fail "DvRestore log:
$lines"
echo "the guide's commands under Wine: ok"
