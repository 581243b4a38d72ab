#!/usr/bin/env bash
# Fetches Debian source packages pinned to bookworm versions and unpacks each
# into DEST/NAME: fetch_debian_source.sh DEST NAME=VERSION... The sources
# come through a list folder and cache of our own, so the machine's apt
# configuration and package lists are not touched.
set -euo pipefail

dest=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$dest"
cat >"$work/sources.list" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
apt_private=(-o Dir::Etc::SourceList="$work/sources.list"
             -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$work/lists"
             -o Dir::Cache="$work/cache"
             -o APT::Sandbox::User="$(id -un)"
             -o DPkg::Lock::Timeout=600)
apt-get "${apt_private[@]}" -qq update
mkdir -p "$work/download"
(cd "$work/download" && apt-get "${apt_private[@]}" -qq source --download-only "$@")
for wanted in "$@"; do
  name=${wanted%%=*}
  version=${wanted#*=}
  # apt has checked the files against the signed index; the .dsc signature
  # needs a keyring this machine may lack.
  dpkg-source --no-check -x "$work/download/${name}_${version#*:}.dsc" \
    "$dest/$name" >/dev/null
done
