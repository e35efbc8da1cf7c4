#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Safe to run again: only missing packages are
# installed, and nothing is fetched when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang clang-format libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick ffmpeg openimageio-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  libglfw3-dev libepoxy-dev libimgui-dev libstb-dev libgtk-3-dev
  libopenimageio-dev libopenexr-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libtinyexr-dev zlib1g-dev libdeflate-dev
  liblcms2-dev libfast-float-dev libutfcpp-dev
  libboost1.81-dev libboost-filesystem1.81-dev
  libspdlog-dev libfmt-dev libdouble-conversion-dev libconcurrentqueue-dev
  libzmq3-dev cppzmq-dev libglm-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-font-awesome fonts-droid-fallback
  python3-pyopencolorio opencolorio-tools python3-pil libtiff-tools
)

fail() { echo "install-deps: $*" >&2; exit 1; }

[ -r /etc/os-release ] || fail "cannot read /etc/os-release; this script supports Debian 12 only."
# shellcheck disable=SC1091
. /etc/os-release
if [ "${ID:-}" != "debian" ] || [ "${VERSION_ID:-}" != "12" ]; then
  fail "this script supports Debian 12 (bookworm) only; found '${PRETTY_NAME:-unknown}'. Install the packages listed in it by hand."
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  fail "missing packages (${missing[*]}) and neither root nor sudo is available."
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q || fail "apt-get update failed."
"${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}" || fail "apt-get install failed."
