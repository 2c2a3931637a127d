#!/bin/sh
# Installs what the build and the tests need on a fresh Debian machine.
set -e
PKGS="qemu-system-x86 cmake ninja-build g++ clang libclang-rt-14-dev python3 binutils cpio \
libgtest-dev libgmock-dev libbenchmark-dev gzip bzip2 xz-utils lz4 lzop dpkg-dev \
debian-archive-keyring liblzo2-dev xxhash"
missing=""
for p in $PKGS; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
	SUDO=""
	[ "$(id -u)" = 0 ] || SUDO=sudo
	echo "setup: installing$missing"
	$SUDO apt-get update -qq
	$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
