#!/usr/bin/env bash
# Runs one Wine-tier test: wine-run.sh TIER_DIR TIMEOUT_SECONDS COMMAND [ARGS...]
#   COMMAND *.exe  -> wine COMMAND ARGS...
#   COMMAND *.sh   -> bash COMMAND ARGS...   (the script calls "$WINE" itself)
#   otherwise      -> COMMAND ARGS...
# with the prefix's environment (WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, WINE, WINESERVER, DISPLAY when a
# Xvfb runs) and stdin from /dev/null. After TIMEOUT_SECONDS the whole process group is killed.
set -euo pipefail

tier=${1:?usage: wine-run.sh TIER_DIR TIMEOUT COMMAND [ARGS...]}
limit=${2:?usage: wine-run.sh TIER_DIR TIMEOUT COMMAND [ARGS...]}
shift 2
tier=$(cd "$tier" && pwd)
[ $# -ge 1 ] || { echo "wine-run: no command" >&2; exit 2; }

if [ ! -f "$tier/state.sh" ]; then
    echo "wine-run: the Wine prefix is not up ($tier/state.sh missing): did wine_tier_setup fail?" >&2
    exit 1
fi
# shellcheck source=/dev/null
source "$tier/config.sh"
unset DISPLAY
# shellcheck source=/dev/null
source "$tier/state.sh"

export WINEPREFIX="$tier/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINE="$SIGWEAVE_WINE"
export WINESERVER="$SIGWEAVE_WINESERVER"
export SIGWEAVE_WINE_TIER_DIR="$tier"

cmd=$1
shift
case "${cmd,,}" in
*.exe) set -- "$WINE" "$cmd" "$@" ;;
*.sh) set -- bash "$cmd" "$@" ;;
*) set -- "$cmd" "$@" ;;
esac

# timeout makes its own process group and signals all of it: helper processes a script started go too.
set +e
timeout --kill-after=3 "$limit" "$@" </dev/null
rc=$?
set -e
if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "wine-run: timed out after ${limit} s: $cmd" >&2
fi
exit $rc
