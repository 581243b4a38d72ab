#!/usr/bin/env bash
# Builds the static libzip the portable tool links, from Debian's own source
# package pinned to the bookworm version, once per machine: the result is kept
# under /var/cache/dbupdate (or $DBUPDATE_CACHE) and later runs do nothing.
# Only stored and deflate entries are kept; no bzip2, lzma or encryption. Its
# random numbers come from /dev/urandom rather than arc4random, which would
# raise the glibc the tool needs from 2.35 to 2.36.
set -euo pipefail

version=1.7.3-1   # bookworm's libzip source package
upstream=${version%-*}
cache=${DBUPDATE_CACHE:-/var/cache/dbupdate}
prefix=$cache/libzip-$version
# A cache made by another version of this recipe is made again.
recipe=$(sha256sum "$0" | cut -d' ' -f1)
[ -f "$prefix/lib/libzip.a" ] && [ "$(cat "$prefix/recipe" 2>/dev/null)" = "$recipe" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo mkdir -p "$cache"

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

bash "$here/fetch_debian_source.sh" "$work" "libzip=$version"

cmake -S libzip -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$work/install" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections" \
  -DBUILD_SHARED_LIBS=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DHAVE_ARC4RANDOM=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  >/dev/null
cmake --build build >/dev/null
cmake --install build >/dev/null

echo "$recipe" >"$work/install/recipe"
# Moved into place whole, so an interrupted build leaves no half cache.
$sudo rm -rf "$prefix.new"
$sudo cp -r "$work/install" "$prefix.new"
$sudo rm -rf "$prefix"
$sudo mv "$prefix.new" "$prefix"
echo "libzip $version built into $prefix"
