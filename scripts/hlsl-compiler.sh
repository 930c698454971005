#!/usr/bin/env bash
# An HLSL -> DXBC compiler for the Wine tier: Debian 13's Wine ships d3dcompiler_47.dll whose HLSL front
# end is vkd3d-shader, linked into its wined3d.dll. Both are PE files that this machine's Wine loads once
# they no longer call themselves Wine builtins; wined3d.dll is renamed so that Wine's own wined3d keeps
# running Direct3D.
#
#   hlsl-compiler.sh fetch            download and prepare the two DLLs (cached under the cache folder)
#   hlsl-compiler.sh install PREFIX   fetch if needed, copy them into PREFIX's system32 (WINEPREFIX must
#                                     not be running other processes that loaded d3dcompiler_47 already)
#   hlsl-compiler.sh path             print the folder holding the prepared DLLs
#
# The cache folder is $SIGWEAVE_HLSL_CACHE, default ~/.cache/sigweave/hlsl-compiler. The package comes from
# Debian's trixie archive through apt-get download with a private apt state (the system's sources and
# lists are not touched). Exits non-zero with a clear line when the package cannot be had.
# The DLLs are used with WINEDLLOVERRIDES containing d3dcompiler_47=n.
set -euo pipefail

cache=${SIGWEAVE_HLSL_CACHE:-${HOME:-/root}/.cache/sigweave/hlsl-compiler}
suite=trixie
package=libwine
# The compiler's back end, renamed: the same length as "wined3d" so the import name patches in place.
backend=vkd3dsh

say() { echo "hlsl-compiler: $*" >&2; }
die() {
    say "$*"
    exit 1
}

# Zeroes the "Wine builtin DLL" marker that Wine writes after the DOS header (offset 64): Wine 8 refuses
# to load a builtin of another Wine version as a native DLL.
clear_builtin_marker() {
    local file=$1
    if [ "$(dd if="$file" bs=1 skip=64 count=16 status=none)" = "Wine builtin DLL" ]; then
        printf '\0%.0s' $(seq 32) | dd of="$file" bs=1 seek=64 conv=notrunc status=none
    fi
}

prepare() {
    local out=$cache/dll
    if [ -s "$out/d3dcompiler_47.dll" ] && [ -s "$out/$backend.dll" ]; then
        return 0
    fi
    command -v apt-get >/dev/null || die "apt-get is needed to fetch Debian's $package ($suite)"
    command -v dpkg-deb >/dev/null || die "dpkg-deb is needed to unpack Debian's $package ($suite)"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$keyring" ] || die "no Debian archive keyring at $keyring (apt-get install debian-archive-keyring)"
    local apt=$cache/apt
    rm -rf "$apt" "$cache/unpacked" "$out"
    mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/etc/preferences.d" "$cache/deb"
    cat >"$apt/etc/sources.list" <<SOURCES
deb [signed-by=$keyring] http://deb.debian.org/debian $suite main
SOURCES
    local opts=(-o "Dir::Etc::SourceList=$apt/etc/sources.list" -o "Dir::Etc::SourceParts=-"
        -o "Dir::Etc::Preferences=$apt/etc/preferences" -o "Dir::Etc::PreferencesParts=$apt/etc/preferences.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::State::status=/dev/null"
        -o "APT::Architecture=amd64" -o "Debug::NoLocking=1" -o "Acquire::Languages=none"
        -o "APT::Sandbox::User=root")
    mkdir -p "$apt/cache"
    say "fetching the $suite package lists"
    apt-get "${opts[@]}" -qq update ||
        die "cannot read Debian's $suite archive (network or keyring): the HLSL compiler cannot be had"
    say "downloading $package ($suite)"
    (cd "$cache/deb" && rm -f ./*.deb && apt-get "${opts[@]}" -qq download "$package:amd64") ||
        die "cannot download $package from Debian $suite: the HLSL compiler cannot be had"
    local deb
    deb=$(ls "$cache"/deb/*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || die "apt-get download gave no .deb for $package"
    dpkg-deb -x "$deb" "$cache/unpacked" || die "cannot unpack $deb"
    local pe
    pe=$(find "$cache/unpacked" -type d -name x86_64-windows | head -1)
    [ -n "$pe" ] && [ -f "$pe/d3dcompiler_47.dll" ] && [ -f "$pe/wined3d.dll" ] ||
        die "$deb has no x86_64-windows/d3dcompiler_47.dll and wined3d.dll"
    mkdir -p "$out.tmp"
    cp "$pe/d3dcompiler_47.dll" "$out.tmp/d3dcompiler_47.dll"
    cp "$pe/wined3d.dll" "$out.tmp/$backend.dll"
    clear_builtin_marker "$out.tmp/d3dcompiler_47.dll"
    clear_builtin_marker "$out.tmp/$backend.dll"
    # The import of wined3d.dll in d3dcompiler_47.dll names the renamed back end (same length, in place).
    local hits
    hits=$(grep -c -a -o 'wined3d\.dll' "$out.tmp/d3dcompiler_47.dll" || true)
    [ "$hits" = 1 ] || die "d3dcompiler_47.dll names wined3d.dll $hits times, expected once: cannot patch it"
    perl -pi -e "s/wined3d\\.dll/$backend.dll/" "$out.tmp/d3dcompiler_47.dll"
    echo "$(basename "$deb")" >"$out.tmp/SOURCE"
    mv "$out.tmp" "$out"
    rm -rf "$cache/unpacked" "$apt"
    say "prepared from $(cat "$out/SOURCE") in $out"
}

install_into() {
    local prefix=${1:?usage: hlsl-compiler.sh install PREFIX}
    local sys=$prefix/drive_c/windows/system32
    [ -d "$sys" ] || die "$prefix is no Wine prefix (no drive_c/windows/system32)"
    prepare
    cp "$cache/dll/d3dcompiler_47.dll" "$cache/dll/$backend.dll" "$sys/"
    say "installed d3dcompiler_47.dll and $backend.dll into $sys (use WINEDLLOVERRIDES d3dcompiler_47=n)"
}

case "${1:-}" in
fetch) prepare ;;
install) install_into "${2:-}" ;;
path)
    prepare
    echo "$cache/dll"
    ;;
*)
    echo "usage: hlsl-compiler.sh fetch | install PREFIX | path" >&2
    exit 2
    ;;
esac
