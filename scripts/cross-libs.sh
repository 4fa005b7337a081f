#!/usr/bin/env bash
# Builds, once, the Windows (x86-64, MinGW-w64) libraries that ztv.exe and its
# unit tests link with, from Debian's own source packages of the versions the
# Linux build uses: nghttp2 (HTTP/2), libcurl (Schannel for TLS, zlib,
# HTTP/HTTPS only) and GoogleTest (from /usr/src/googletest). Called by
# install-deps.sh after the cross toolchain is installed.
#
# Each library goes into its own folder named by its version under
# ZTV_CROSS_CACHE (default $HOME/.cache/ztv-cross), shared by every checkout
# of the machine. A library whose folder is there is left alone. A build
# happens in a temporary folder beside it and is renamed into place only when
# it is complete, so a build that was cut off is never taken as done.
#
# Sources come through apt-get with a source list, state and cache of their
# own: the machine's apt configuration is not changed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${ZTV_CROSS_CACHE:-$HOME/.cache/ztv-cross}
host=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$cache"

version_of() { dpkg-query -W -f='${Version}' "$1"; }
# A folder name from a Debian version (no '+', ':' or '~').
folder_of() { echo "$1-$2" | tr '+:~' '___'; }

curl_version=$(version_of libcurl4-openssl-dev)
nghttp2_version=$(version_of libnghttp2-14)
gtest_version=$(version_of googletest)
nghttp2_dir=$cache/$(folder_of nghttp2 "$nghttp2_version")
curl_dir=$cache/$(folder_of curl "$curl_version")
gtest_dir=$cache/$(folder_of googletest "$gtest_version")

work=""
cleanup() { if [ -n "$work" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

# fetch_source PACKAGE VERSION DEST: the unpacked Debian source package in
# DEST, with the patches of its series applied up to the line that starts
# the variants for other TLS libraries (those belong to other builds).
apt_dir=""
fetch_source() {
  local package=$1 version=$2 dest=$3
  if [ -z "$apt_dir" ]; then
    apt_dir=$work/apt
    mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    local suite
    for suite in "debian bookworm" "debian bookworm-updates" "debian-security bookworm-security"; do
      set -- $suite
      echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/$1 $2 main"
    done >"$apt_dir/sources.list"
    apt_get update -qq
  fi
  # The version installed for Linux when the mirror still has it, else its
  # newest (a security update published since); the folder keeps the name
  # of the installed one and the version built is written inside it.
  (cd "$work" && { apt_get source --download-only -qq "$package=$version" 2>/dev/null ||
    apt_get source --download-only -qq "$package"; } >/dev/null)
  local dsc
  dsc=$(ls "$work"/"${package}"_*.dsc)
  dpkg-source --skip-patches -x "$dsc" "$dest" >/dev/null 2>&1
  local patch
  if [ -f "$dest/debian/patches/series" ]; then
    while read -r patch; do
      [ "$patch" = "# Do not add patches below." ] && break
      case "$patch" in ''|'#'*) continue ;; esac
      patch -s -d "$dest" -p1 <"$dest/debian/patches/${patch%% *}"
    done <"$dest/debian/patches/series"
  fi
  dpkg-parsechangelog -l "$dest/debian/changelog" -S Version >"$work/$package.version"
}
apt_get() {
  apt-get -o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=- \
    -o Dir::State="$apt_dir/state" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root "$@"
}

# install_into FINAL STAGING: renames the finished STAGING folder to FINAL;
# another run that finished first wins, and this one's copy is dropped.
install_into() {
  mv -T "$2" "$1" 2>/dev/null || [ -d "$1" ]
}

start_work() {
  [ -n "$work" ] || work=$(mktemp -d "$cache/.build-XXXXXX")
}
# quiet COMMAND...: runs it with its output in the build log, shown when it fails.
quiet() {
  if ! "$@" >>"$work/build.log" 2>&1; then
    tail -40 "$work/build.log" >&2
    echo "cross-libs: failed: $*" >&2
    exit 1
  fi
}

if [ ! -d "$nghttp2_dir" ]; then
  start_work
  echo "cross-libs: building nghttp2 $nghttp2_version for Windows"
  fetch_source nghttp2 "$nghttp2_version" "$work/nghttp2-src"
  # Its source package comes without a generated configure script; its
  # CMake build needs nothing more.
  quiet cmake -S "$work/nghttp2-src" -B "$work/nghttp2-build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/windows-amd64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/nghttp2" -DENABLE_LIB_ONLY=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_STATIC_LIB=ON -DENABLE_DOC=OFF
  quiet cmake --build "$work/nghttp2-build" -j"$jobs"
  quiet cmake --install "$work/nghttp2-build"
  cp "$work/nghttp2.version" "$work/nghttp2/SOURCE-VERSION"
  install_into "$nghttp2_dir" "$work/nghttp2"
fi

if [ ! -d "$curl_dir" ]; then
  start_work
  echo "cross-libs: building libcurl $curl_version for Windows"
  fetch_source curl "$curl_version" "$work/curl-src"
  # Only HTTP and HTTPS; TLS from Schannel, compression from zlib, HTTP/2
  # from nghttp2; nothing that would need another library.
  cd "$work/curl-src"
  quiet ./configure --host=$host CC=$host-gcc-posix --prefix=/ --disable-shared --enable-static \
      --with-schannel --with-zlib=/usr/$host --with-nghttp2="$nghttp2_dir" \
      --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
      --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
      --disable-gopher --disable-mqtt --disable-manual --disable-ntlm-wb \
      --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-librtmp \
      --without-libssh2 --without-libgsasl --without-ngtcp2 --without-nghttp3 \
      CPPFLAGS=-DNGHTTP2_STATICLIB
  quiet make -j"$jobs" -C lib
  quiet make -C lib install DESTDIR="$work/curl"
  quiet make -C include install DESTDIR="$work/curl"
  cd "$repo"
  cp "$work/curl.version" "$work/curl/SOURCE-VERSION"
  install_into "$curl_dir" "$work/curl"
fi

if [ ! -d "$gtest_dir" ]; then
  start_work
  echo "cross-libs: building GoogleTest $gtest_version for Windows"
  quiet cmake -S /usr/src/googletest -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/windows-amd64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/gtest"
  quiet cmake --build "$work/gtest-build" -j"$jobs"
  quiet cmake --install "$work/gtest-build"
  # The installed CMake files find the libraries relative to their own
  # place, so the rename keeps them working.
  install_into "$gtest_dir" "$work/gtest"
fi
