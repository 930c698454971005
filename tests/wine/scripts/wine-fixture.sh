#!/usr/bin/env bash
# The Wine tier's fixture: `setup TIER_DIR` makes a fresh prefix and keeps a wineserver (and, when a test
# needs a display, a Xvfb) up for the ctest run; `cleanup TIER_DIR` stops both and removes the prefix.
#
# TIER_DIR holds config.sh (written by CMake), prefix/ (the WINEPREFIX), state.sh (what the running tests
# source: DISPLAY and the Xvfb's pid) and logs/.
set -euo pipefail

mode=${1:?usage: wine-fixture.sh setup|cleanup TIER_DIR}
tier=${2:?usage: wine-fixture.sh setup|cleanup TIER_DIR}
tier=$(cd "$tier" && pwd)
# shellcheck source=/dev/null
source "$tier/config.sh"

export WINEPREFIX="$tier/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
logs="$tier/logs"
state="$tier/state.sh"
state_tmp="$tier/state.sh.tmp"

log() { echo "wine-fixture: $*"; }

# Stops the prefix's wineserver (ending every Wine process in it) and waits, bounded, for it to go.
stop_wineserver() {
    [ -d "$WINEPREFIX" ] || return 0
    "$SIGWEAVE_WINESERVER" -k >/dev/null 2>&1 || true
    timeout 20 "$SIGWEAVE_WINESERVER" -w >/dev/null 2>&1 || "$SIGWEAVE_WINESERVER" -k9 >/dev/null 2>&1 || true
}

# Stops the Xvfb this fixture started (only that pid, and only if it still is an Xvfb).
stop_xvfb() {
    local pid="" f
    for f in "$state" "$state_tmp"; do
        [ -f "$f" ] && pid=$(sed -n 's/^SIGWEAVE_XVFB_PID=\([0-9][0-9]*\)$/\1/p' "$f")
        [ -n "$pid" ] && break
    done
    [ -n "$pid" ] || return 0
    if kill -0 "$pid" 2>/dev/null && grep -q Xvfb "/proc/$pid/cmdline" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || return 0
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
}

start_xvfb() {
    [ -n "$SIGWEAVE_XVFB" ] || { log "a test needs a display but Xvfb is not installed (apt-get install xvfb)"; exit 1; }
    local fdfile="$tier/xvfb-display"
    rm -f "$fdfile"
    # -displayfd picks a free display number, so parallel runs on one machine never collide.
    setsid "$SIGWEAVE_XVFB" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
        3>"$fdfile" </dev/null >"$logs/xvfb.log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
        if [ -s "$fdfile" ]; then
            break
        fi
        kill -0 "$pid" 2>/dev/null || { log "Xvfb exited at start:"; cat "$logs/xvfb.log"; exit 1; }
        sleep 0.1
    done
    [ -s "$fdfile" ] || { log "Xvfb gave no display within 10 s"; kill "$pid" 2>/dev/null; exit 1; }
    local display
    display=":$(tr -dc 0-9 <"$fdfile")"
    echo "SIGWEAVE_XVFB_PID=$pid" >>"$state_tmp"
    echo "export DISPLAY=$display" >>"$state_tmp"
    export DISPLAY="$display"
    log "Xvfb $pid on $display"
}

setup() {
    stop_wineserver
    stop_xvfb
    rm -rf "$WINEPREFIX" "$logs" "$state" "$state_tmp"
    mkdir -p "$logs"
    : >"$state_tmp"
    unset DISPLAY

    # The prefix is made and configured by a first, short-lived wineserver; it exits (and writes the
    # registry) before the persistent one starts, so the desktop is created only with the final driver.
    local t0=$SECONDS
    "$SIGWEAVE_WINE" wineboot -i </dev/null >"$logs/wineboot.log" 2>&1 ||
        { log "wineboot -i failed:"; cat "$logs/wineboot.log"; exit 1; }
    "$SIGWEAVE_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        </dev/null >>"$logs/wineboot.log" 2>&1
    if [ "$SIGWEAVE_WINE_NEEDS_DISPLAY" != 1 ]; then
        "$SIGWEAVE_WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
            </dev/null >>"$logs/wineboot.log" 2>&1
    fi
    # The real HLSL compiler (scripts/hlsl-compiler.sh) goes into system32, but the prefix keeps loading
    # Wine's own d3dcompiler_47 unless a test asks for the native one (WINEDLLOVERRIDES d3dcompiler_47=n):
    # the tests of the paths where the shaders cannot be compiled keep their compiler.
    "$SIGWEAVE_WINE" reg add 'HKCU\Software\Wine\DllOverrides' /v d3dcompiler_47 /d builtin /f \
        </dev/null >>"$logs/wineboot.log" 2>&1
    if bash "$(dirname "$0")/../../../scripts/hlsl-compiler.sh" install "$WINEPREFIX" >"$logs/hlsl-compiler.log" 2>&1; then
        log "HLSL compiler installed ($(tail -1 "$logs/hlsl-compiler.log"))"
    else
        log "no HLSL compiler in the prefix (the tests that need it fail): $(tail -1 "$logs/hlsl-compiler.log")"
    fi
    timeout 60 "$SIGWEAVE_WINESERVER" -w || { log "the first wineserver did not exit"; exit 1; }
    log "prefix made in $((SECONDS - t0)) s"

    if [ "$SIGWEAVE_WINE_NEEDS_DISPLAY" = 1 ]; then
        start_xvfb
    else
        log "null graphics driver (no test needs a display)"
    fi
    # -p300: should a run be cut off before its cleanup, the server still goes away five minutes later.
    setsid "$SIGWEAVE_WINESERVER" -p300 </dev/null >"$logs/wineserver.log" 2>&1
    # A first process proves the prefix works and starts the services before the tests race for them.
    if ! timeout 60 "$SIGWEAVE_WINE" cmd.exe /c exit 0 </dev/null >>"$logs/wineserver.log" 2>&1; then
        log "the prefix does not run programs:"
        cat "$logs/wineserver.log"
        exit 1
    fi
    mv "$state_tmp" "$state"
    log "wineserver up (WINEPREFIX=$WINEPREFIX)"
}

cleanup() {
    stop_wineserver
    stop_xvfb
    rm -f "$state" "$state_tmp"
    if [ "${SIGWEAVE_WINE_KEEP_PREFIX:-0}" != 1 ]; then
        rm -rf "$WINEPREFIX"
    fi
    log "wineserver and display stopped"
}

case "$mode" in
setup) setup ;;
cleanup) cleanup ;;
*)
    log "unknown mode $mode"
    exit 2
    ;;
esac
