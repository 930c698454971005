#!/usr/bin/env bash
# Runs the real-shader tests with the prefix's real HLSL compiler.
# Usage: real-shaders-under-wine.sh TEST_EXE SIGWEAVE_DLL   (run by the Wine tier)
set -uo pipefail
exe=${1:?usage: real-shaders-under-wine.sh TEST_EXE SIGWEAVE_DLL}
dll=${2:?usage: real-shaders-under-wine.sh TEST_EXE SIGWEAVE_DLL}
exec bash "$(dirname "$0")/../scripts/with-hlsl-compiler.sh" "$exe" --gtest_brief=0 "$dll"
