# The Debian packages the build and the test tiers need. Sourced by the scripts in this folder.
SIGWEAVE_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libpng-dev libssl-dev
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb
  glslc libvulkan-dev mesa-vulkan-drivers
  zip unzip
  ffmpeg libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libtbb-dev x265
)

sigweave_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${SIGWEAVE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages; run as root:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}
