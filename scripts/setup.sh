#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its
# demo, and builds the static libzip from Debian's source package. Idempotent:
# packages already present and a libzip already built are left alone; needs
# root or sudo.
set -euo pipefail

packages=(
  build-essential dpkg-dev cmake ninja-build pkg-config
  libgtk-3-dev libzip-dev zlib1g-dev libjpeg-dev libssl-dev
  unixodbc unixodbc-dev odbcinst
  libgtest-dev googletest libgmock-dev
  libsqliteodbc sqlite3
  postgresql-15 postgresql-client-15 odbc-postgresql
  mariadb-server mariadb-client odbc-mariadb xz-utils
  xvfb xauth xdotool x11-utils openbox imagemagick libx11-dev libxtst-dev libxdamage-dev
  dbus-daemon at-spi2-core libatspi2.0-dev weston
  fonts-dejavu-core
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# The static libzip the portable tool links (Debian ships none); built once
# per machine and cached.
bash "$(dirname "$0")/build_libzip.sh"
