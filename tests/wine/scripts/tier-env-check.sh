#!/usr/bin/env bash
# A script test sees the prefix's environment and can start Windows programs with "$WINE" itself.
set -euo pipefail
for var in WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINE WINESERVER SIGWEAVE_WINE_TIER_DIR; do
    [ -n "${!var:-}" ] || { echo "missing $var"; exit 1; }
done
[ -f "$WINEPREFIX/system.reg" ] || { echo "no prefix at $WINEPREFIX"; exit 1; }
# Two processes at once, as a script test may need (a host and a client).
"$WINE" cmd.exe /c echo first >"$SIGWEAVE_WINE_TIER_DIR/env-check.out" &
second=$("$WINE" cmd.exe /c echo second | tr -d '\r')
wait $!
first=$(tr -d '\r' <"$SIGWEAVE_WINE_TIER_DIR/env-check.out")
[ "$first" = first ] && [ "$second" = second ] || { echo "got '$first' '$second'"; exit 1; }
echo "wine tier environment ok"
