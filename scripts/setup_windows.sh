#!/usr/bin/env bash
# Installs what the Windows build and its tests need: the mingw-w64 cross
# compiler, zlib for it, Wine and the host's SQLite and PostgreSQL ODBC
# drivers to run the tests, and libzip and libjpeg-turbo
# cross-built as static libraries from Debian's own source packages.
# Idempotent; the cross-built libraries are made once per machine.
set -euo pipefail

# Where the cross-built libraries go (include/ and lib/); the toolchain file
# looks here unless DBUPDATE_MINGW_PREFIX says otherwise.
prefix=${DBUPDATE_MINGW_PREFIX:-/opt/dbupdate-mingw64}
# Pinned to bookworm's versions, the ones the Linux build links.
libzip_source=libzip=1.7.3-1
libjpeg_source=libjpeg-turbo=1:2.1.5-2
stamp="$prefix/.built-${libzip_source#*=}-${libjpeg_source#*=}"

packages=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 fonts-wine
  xvfb xauth unixodbc libsqliteodbc sqlite3 postgresql-15 odbc-postgresql
  cmake ninja-build dpkg-dev
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get=($sudo apt-get -o DPkg::Lock::Timeout=600)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${apt_get[@]}" update
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
fi

[ -e "$stamp" ] && exit 0

here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/toolchain-mingw-w64-x86_64.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$here/scripts/fetch_debian_source.sh" "$work" "$libzip_source" "$libjpeg_source"

staging=$work/prefix
mingw_zlib=/usr/x86_64-w64-mingw32/lib/libz.a

# libzip: only deflate (through the mingw zlib, given as the static archive,
# since CMake would pick the import library otherwise), no other compression,
# no crypto backend, no tools.
cmake -S "$work"/libzip -B "$work/build-libzip" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF \
  -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
cmake --build "$work/build-libzip"
cmake --install "$work/build-libzip"

# libjpeg-turbo: the static library alone. Without NASM the SIMD code is left
# out; the banner is one small picture.
cmake -S "$work"/libjpeg-turbo -B "$work/build-libjpeg" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$staging" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF
# Its install rules want the programs too: the library and headers are copied.
cmake --build "$work/build-libjpeg" --target jpeg-static
mkdir -p "$staging/include" "$staging/lib"
cp "$work/build-libjpeg/libjpeg.a" "$staging/lib/"
cp "$work/libjpeg-turbo/jpeglib.h" "$work/libjpeg-turbo/jmorecfg.h" \
   "$work/libjpeg-turbo/jerror.h" "$work/build-libjpeg/jconfig.h" \
   "$staging/include/"

$sudo rm -rf "$prefix"
$sudo mkdir -p "$(dirname "$prefix")"
$sudo cp -r "$staging" "$prefix"
$sudo touch "$stamp"
