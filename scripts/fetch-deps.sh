#!/bin/sh
# Fetches the pinned Debian source packages of the libraries built into the
# image, unpacks them (dpkg-source checks the tarballs against the .dsc) and
# checks the .dsc files against scripts/deps.sha256. The system's apt set-up
# is never touched: a private sources list, lists and cache live under the
# destination. Quiet and quick once everything is in place.
#
#   scripts/fetch-deps.sh [DEST]        (default: build/deps)
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEST=${1:-$ROOT/build/deps}
SUMS=$ROOT/scripts/deps.sha256
# source package, version, directory dpkg-source unpacks to
PACKAGES="
zlib 1:1.2.13.dfsg-1 zlib-1.2.13.dfsg
lz4 1.9.4-1 lz4-1.9.4
xz-utils 5.4.1-1+deb12u2 xz-utils-5.4.1
bzip2 1.0.8-5 bzip2-1.0.8
libgcrypt20 1.10.1-3+deb12u1 libgcrypt20-1.10.1
libgpg-error 1.46-1 libgpg-error-1.46
xxhash 0.8.1-1 xxhash-0.8.1
"

die() {
	echo "fetch-deps: error: $*" >&2
	exit 1
}

stamp=$DEST/.fetched
if [ -f "$stamp" ] && [ "$stamp" -nt "$SUMS" ] && [ "$stamp" -nt "$0" ]; then
	exit 0
fi

for tool in apt-get dpkg-source sha256sum; do
	command -v $tool >/dev/null 2>&1 || die "$tool is missing (run scripts/setup.sh)"
done

mkdir -p "$DEST/src" "$DEST/apt/lists/partial" "$DEST/apt/cache/archives/partial" "$DEST/apt/etc"
# The deb-src twin of the system's Debian mirror, with its signing key.
sources=$DEST/apt/etc/deps.sources
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || die "no Debian archive keyring at $keyring"
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
for f in /etc/apt/sources.list.d/debian.sources; do
	[ -f "$f" ] || continue
	m=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' "$f")
	s=$(awk '/^URIs:/ && $2 ~ /security/ { print $2; exit }' "$f")
	[ -n "$m" ] && mirror=$m
	[ -n "$s" ] && security=$s
done
cat >"$sources" <<SRC
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: $keyring

Types: deb-src
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: $keyring
SRC

APT_OPTS="-o Dir::Etc::SourceList=$sources -o Dir::Etc::SourceParts=/nonexistent \
-o Dir::State::Lists=$DEST/apt/lists -o Dir::Cache=$DEST/apt/cache \
-o Dir::Etc::Preferences=/nonexistent -o Dir::Etc::PreferencesParts=/nonexistent \
-o APT::Sandbox::User=root -o Debug::NoLocking=1 -qq"

# Which packages still need their .dsc (or a checksum check)?
need=""
set -- $PACKAGES
while [ $# -ge 3 ]; do
	pkg=$1 ver=$2 dir=$3
	shift 3
	dsc=${pkg}_$(echo "$ver" | sed 's/^[0-9]*://').dsc
	[ -f "$DEST/src/$dsc" ] || need="$need $pkg=$ver"
done

if [ -n "$need" ]; then
	echo "fetch-deps: fetching$need"
	if ! ls "$DEST/apt/lists/"*Sources* >/dev/null 2>&1; then
		# shellcheck disable=SC2086
		apt-get $APT_OPTS update >"$DEST/apt/update.log" 2>&1 ||
			die "apt-get update of the private deb-src list failed (see $DEST/apt/update.log)"
	fi
	# shellcheck disable=SC2086
	(cd "$DEST/src" && apt-get $APT_OPTS source --download-only $need) >"$DEST/apt/source.log" 2>&1 ||
		die "downloading the source packages$need failed (see $DEST/apt/source.log)"
fi

# Every .dsc must match the committed list before anything is unpacked.
[ -s "$SUMS" ] || die "$SUMS is missing or empty"
(cd "$DEST/src" && sha256sum --quiet --strict -c "$SUMS") ||
	die "a source package does not match scripts/deps.sha256"

set -- $PACKAGES
while [ $# -ge 3 ]; do
	pkg=$1 ver=$2 dir=$3
	shift 3
	dsc=${pkg}_$(echo "$ver" | sed 's/^[0-9]*://').dsc
	[ -d "$DEST/src/$dir" ] && continue
	if ! (cd "$DEST/src" && dpkg-source -q -x "$dsc" "$dir") >"$DEST/apt/unpack.log" 2>&1; then
		rm -rf "${DEST:?}/src/$dir"
		die "unpacking $dsc failed (see $DEST/apt/unpack.log)"
	fi
done
touch "$stamp"
