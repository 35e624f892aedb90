#!/usr/bin/env bash
# Installs what the build needs and prepares Squirrel 3.1 in .deps/.
#
#   1. Debian packages from scripts/packages.txt that are not installed yet
#      (apt-get, as root or through sudo; apt-get update only when something
#      is missing).
#   2. Squirrel 3.1 in .deps/squirrel-3.1: Debian's squirrel3 source package
#      (downloaded once to .deps/downloads and checked by SHA-256), Debian's
#      two security patches, and our integer-overflow mend
#      (scripts/squirrel-integer-overflow.patch).
#
# A second run finds the packages installed and the stamp in
# .deps/squirrel-3.1 and does nothing.
#
# Settings (environment variables):
#   QM_SQUIRREL_SOURCE=<dir or tarball>  use this local Squirrel 3.1 source
#       tree or tarball instead of downloading Debian's; the security patches
#       are applied when Debian's patch tarball is in .deps/downloads, the
#       mend always.
#   QM_SQUIRREL_DIR=<dir>  the build uses this prepared tree as it is;
#       nothing is prepared in .deps/.
#   QM_SKIP_PACKAGES=1  do not check or install Debian packages.
set -euo pipefail

ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS_DIR="$ROOT_DIR/.deps"
DOWNLOAD_DIR="$DEPS_DIR/downloads"
SQUIRREL_DIR="$DEPS_DIR/squirrel-3.1"
STAMP_FILE="$SQUIRREL_DIR/.quillmark-prepared"
PACKAGE_LIST="$ROOT_DIR/scripts/packages.txt"
MEND_PATCH="$ROOT_DIR/scripts/squirrel-integer-overflow.patch"
DEPTH_PATCH="$ROOT_DIR/scripts/squirrel-call-depth.patch"
SAFETY_PATCH="$ROOT_DIR/scripts/squirrel-script-safety.patch"

# The Squirrel source this server is built and tested with.
SQUIRREL_PACKAGE="squirrel3"
SQUIRREL_VERSION="3.1-8.2+deb13u1"
SQUIRREL_SUITE="trixie"
ORIG_TARBALL="squirrel3_3.1.orig.tar.gz"
ORIG_SHA256="51942b8638a97b673e34ecf3ca50304996fa99bbdbfa7fe93d9744e6769b2f95"
DEBIAN_TARBALL="squirrel3_3.1-8.2+deb13u1.debian.tar.xz"
DEBIAN_SHA256="b10cb376268a6d3c6339d7a72aa5905aa799b7bebf33c59bebc07a025f63aca9"
# Only the security fixes; Debian's other patches touch documentation.
SECURITY_PATCHES=("03-fix-buffer-overflow.diff" "0001-check-max-member-count-in-class.patch")
DEBIAN_KEYRING="/usr/share/keyrings/debian-archive-keyring.gpg"

say() { printf 'setup-deps: %s\n' "$*" >&2; }
die() {
  printf 'setup-deps: ERROR: %s\n' "$*" >&2
  exit 1
}

WORK_DIR=""
cleanup() { if [ -n "$WORK_DIR" ]; then rm -rf "$WORK_DIR"; fi; }
trap cleanup EXIT

# ---------------------------------------------------------------------------
# Debian packages

packages_wanted() { sed -e 's/#.*//' -e 's/[[:space:]]//g' "$PACKAGE_LIST" | grep -v '^$'; }

package_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "installing packages needs root; run as root or install sudo (wanted: $*)"
  fi
}

packages_install() {
  local missing=() package
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

packages_setup() {
  if [ "${QM_SKIP_PACKAGES:-0}" = "1" ]; then
    say "QM_SKIP_PACKAGES=1: not checking Debian packages"
    return 0
  fi
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    say "WARNING: no apt-get here; install these by hand: $(packages_wanted | tr '\n' ' ')"
    return 0
  fi
  local wanted=()
  mapfile -t wanted < <(packages_wanted)
  packages_install "${wanted[@]}"
  say "packages present"
}

# ---------------------------------------------------------------------------
# Squirrel downloads

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

# Moves a fetched file into the download cache once its SHA-256 matches; a
# different file stops the set-up: it is not the source we build and test.
download_accept() {
  local fetched="$1" name="$2" expected="$3" origin="$4" actual
  actual="$(sha256_of "$fetched")"
  if [ "$actual" != "$expected" ]; then
    die "SHA-256 mismatch for $name from $origin
  expected $expected
  got      $actual
This is not the Squirrel source the server is built with; stopping. Point
QM_SQUIRREL_SOURCE at a Squirrel 3.1 tree or tarball to build without it."
  fi
  mkdir -p "$DOWNLOAD_DIR"
  mv -f "$fetched" "$DOWNLOAD_DIR/$name"
}

# A cached file that does not match (an interrupted copy) is fetched again.
download_cached() {
  local name="$1" expected="$2" path="$DOWNLOAD_DIR/$1"
  [ -f "$path" ] || return 1
  if [ "$(sha256_of "$path")" = "$expected" ]; then
    return 0
  fi
  say "cached $name does not match its SHA-256; fetching it again"
  rm -f "$path"
  return 1
}

downloads_complete() {
  download_cached "$ORIG_TARBALL" "$ORIG_SHA256" && download_cached "$DEBIAN_TARBALL" "$DEBIAN_SHA256"
}

# Takes whatever apt fetched into a folder. apt may fail on the .dsc file
# (some mirrors answer 404) while both tarballs arrive, so its exit status
# does not decide; the SHA-256 values do.
downloads_collect() {
  local folder="$1" origin="$2"
  if [ -f "$folder/$ORIG_TARBALL" ]; then download_accept "$folder/$ORIG_TARBALL" "$ORIG_TARBALL" "$ORIG_SHA256" "$origin"; fi
  if [ -f "$folder/$DEBIAN_TARBALL" ]; then download_accept "$folder/$DEBIAN_TARBALL" "$DEBIAN_TARBALL" "$DEBIAN_SHA256" "$origin"; fi
  downloads_complete
}

# The machine's own apt sources, when they carry this squirrel3 version.
squirrel_fetch_system() {
  command -v apt-cache >/dev/null 2>&1 || return 1
  apt-cache showsrc "$SQUIRREL_PACKAGE" 2>/dev/null | grep -qx "Version: $SQUIRREL_VERSION" || return 1
  local folder="$WORK_DIR/system"
  mkdir -p "$folder"
  say "fetching $SQUIRREL_PACKAGE $SQUIRREL_VERSION through this machine's apt sources"
  (cd "$folder" && apt-get -q source --download-only "$SQUIRREL_PACKAGE=$SQUIRREL_VERSION") \
    >"$WORK_DIR/apt-system.log" 2>&1 </dev/null || true
  downloads_collect "$folder" "this machine's apt sources"
}

# Mirror URIs from the machine's apt sources (deb822 "URIs:" lines and
# one-line "deb" entries), Debian archives first, security archives left out:
# they do not carry the release's own source packages.
apt_mirror_uris() {
  local file
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -r "$file" ] || continue
      sed -n -E 's/^[[:space:]]*URIs:[[:space:]]*//Ip' "$file" | tr -s ' \t' '\n'
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -r "$file" ] || continue
      sed -n -E 's/^[[:space:]]*deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/p' "$file"
    done
  } | grep -E '^[a-z+]+://' | grep -v -i 'security' | awk '!seen[$0]++' |
    awk '/\/debian\/?$/ { print; next } { rest[++n] = $0 } END { for (i = 1; i <= n; i++) print rest[i] }'
}

# A throwaway apt configuration with a single deb-src entry for the mirror,
# so the machine's own apt state is neither read nor changed.
squirrel_fetch_private() {
  local uri="$1" folder="$WORK_DIR/private"
  rm -rf "$folder"
  mkdir -p "$folder/parts" "$folder/lists/partial" "$folder/cache/archives/partial" "$folder/source"
  printf 'deb-src [signed-by=%s] %s %s main\n' "$DEBIAN_KEYRING" "$uri" "$SQUIRREL_SUITE" >"$folder/parts/quillmark.list"
  local options=(-q -o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$folder/parts"
    -o "Dir::State::Lists=$folder/lists" -o "Dir::Cache=$folder/cache")
  # As root, apt hands downloads to its _apt user, which cannot write into
  # our private folders; let root fetch them itself.
  if [ "$(id -u)" -eq 0 ]; then options+=(-o APT::Sandbox::User=root); fi
  say "fetching $SQUIRREL_PACKAGE $SQUIRREL_VERSION from $uri ($SQUIRREL_SUITE)"
  if ! apt-get "${options[@]}" update >"$WORK_DIR/apt-update.log" 2>&1 </dev/null; then
    say "  apt-get update failed for $uri"
  fi
  (cd "$folder/source" && apt-get "${options[@]}" source --download-only "$SQUIRREL_PACKAGE=$SQUIRREL_VERSION") \
    >"$WORK_DIR/apt-source.log" 2>&1 </dev/null || true
  downloads_collect "$folder/source" "$uri"
}

squirrel_download() {
  if downloads_complete; then
    return 0
  fi
  squirrel_fetch_system && return 0
  command -v apt-get >/dev/null 2>&1 ||
    die "no apt-get here to fetch Debian's $SQUIRREL_PACKAGE source; set QM_SQUIRREL_SOURCE to a Squirrel 3.1 tree or tarball"
  if [ ! -r "$DEBIAN_KEYRING" ]; then
    if [ "${QM_SKIP_PACKAGES:-0}" = "1" ]; then
      die "$DEBIAN_KEYRING is missing (package debian-archive-keyring)"
    fi
    packages_install debian-archive-keyring
  fi
  local uris=() uri
  mapfile -t uris < <(apt_mirror_uris)
  for uri in "${uris[@]}"; do
    squirrel_fetch_private "$uri" && return 0
  done
  if [ -f "$WORK_DIR/apt-source.log" ]; then
    say "last apt output:"
    sed 's/^/  /' "$WORK_DIR/apt-source.log" >&2
  fi
  die "could not download $ORIG_TARBALL and $DEBIAN_TARBALL from the Debian mirrors in this machine's apt sources (${uris[*]:-none found}).
Set QM_SQUIRREL_SOURCE to a local Squirrel 3.1 source tree or tarball instead."
}

# ---------------------------------------------------------------------------
# Squirrel tree

# The folder under a freshly unpacked tree that holds include/squirrel.h.
squirrel_tree_root() {
  local top="$1" header
  header="$(find "$top" -maxdepth 4 -path '*/include/squirrel.h' -type f | sort | head -n 1)"
  [ -n "$header" ] || return 1
  dirname "$(dirname "$header")"
}

# Applies a patch unless it is already in the tree; fails loudly otherwise.
squirrel_patch_apply() {
  local tree="$1" patch_file="$2" name
  name="$(basename "$patch_file")"
  if patch -d "$tree" -p1 -R -s -f --dry-run -i "$patch_file" >/dev/null 2>&1; then
    say "  $name: already in the tree"
    return 0
  fi
  if ! patch -d "$tree" -p1 -N -s -f --dry-run -i "$patch_file" >"$WORK_DIR/patch.log" 2>&1; then
    cat "$WORK_DIR/patch.log" >&2
    die "$name does not apply to the Squirrel tree; stopping"
  fi
  patch -d "$tree" -p1 -N -s -f --no-backup-if-mismatch -i "$patch_file" || die "$name failed to apply"
  say "  $name: applied"
}

# The mend must be in sqvm.cpp, and the 32-bit guard must be gone: a tree
# without it lets one script line kill the server with SIGFPE.
squirrel_mend_check() {
  local vm="$1/squirrel/sqvm.cpp"
  grep -q 'SQ_INTEGER_MIN' "$vm" && ! grep -q 'i1 == INT_MIN' "$vm" ||
    die "the integer-overflow mend is not in $vm; stopping"
  grep -q 'SQ_MAX_CALL_DEPTH' "$vm" || die "the call-depth mend is not in $vm; stopping"
  grep -q 'newthread needs a script function' "$1/squirrel/sqbaselib.cpp" || die "the script-safety mend is not in $1; stopping"
}

squirrel_unpack_debian() {
  local into="$1" root
  tar -xzf "$DOWNLOAD_DIR/$ORIG_TARBALL" -C "$into"
  root="$(squirrel_tree_root "$into")" || die "$ORIG_TARBALL holds no include/squirrel.h"
  tar -xJf "$DOWNLOAD_DIR/$DEBIAN_TARBALL" -C "$root"
  printf '%s\n' "$root"
}

squirrel_unpack_local() {
  local into="$1" source="$2" root
  if [ -d "$source" ]; then
    cp -a "$source/." "$into/tree"
  elif [ -f "$source" ]; then
    tar -xf "$source" -C "$into" || die "could not unpack $source"
  else
    die "QM_SQUIRREL_SOURCE=$source is neither a folder nor a file"
  fi
  root="$(squirrel_tree_root "$into")" || die "no include/squirrel.h in $source"
  grep -q 'SQUIRREL_VERSION.*Squirrel 3\.1' "$root/include/squirrel.h" ||
    die "$source is not Squirrel 3.1 ($(grep -m1 'SQUIRREL_VERSION' "$root/include/squirrel.h" || echo 'no version line'))"
  # Debian's security patches, when its patch tarball is at hand.
  if download_cached "$DEBIAN_TARBALL" "$DEBIAN_SHA256"; then
    rm -rf "$root/debian"
    tar -xJf "$DOWNLOAD_DIR/$DEBIAN_TARBALL" -C "$root"
  else
    say "WARNING: $DEBIAN_TARBALL is not in .deps/downloads; Debian's security patches are not checked for $source"
  fi
  printf '%s\n' "$root"
}

# What the stamp records: the source and the mend. A change of either
# prepares the tree again.
squirrel_recipe() {
  local source="debian $SQUIRREL_PACKAGE $SQUIRREL_VERSION"
  if [ -n "${QM_SQUIRREL_SOURCE:-}" ]; then source="local $(realpath "$QM_SQUIRREL_SOURCE")"; fi
  printf 'source: %s\nmend: %s %s %s\n' "$source" "$(sha256_of "$MEND_PATCH")" "$(sha256_of "$DEPTH_PATCH")" "$(sha256_of "$SAFETY_PATCH")"
}

squirrel_setup() {
  if [ -n "${QM_SQUIRREL_DIR:-}" ]; then
    say "QM_SQUIRREL_DIR=$QM_SQUIRREL_DIR: the build uses that tree as it is"
    return 0
  fi
  local recipe
  recipe="$(squirrel_recipe)"
  if [ -f "$STAMP_FILE" ] && [ "$(cat "$STAMP_FILE")" = "$recipe" ]; then
    say "Squirrel 3.1 ready in .deps/squirrel-3.1"
    return 0
  fi

  local staging root patch_name
  staging="$WORK_DIR/unpack"
  mkdir -p "$staging"
  if [ -n "${QM_SQUIRREL_SOURCE:-}" ]; then
    say "preparing Squirrel 3.1 from $QM_SQUIRREL_SOURCE"
    root="$(squirrel_unpack_local "$staging" "$QM_SQUIRREL_SOURCE")"
  else
    squirrel_download
    say "preparing Squirrel 3.1 from $ORIG_TARBALL"
    root="$(squirrel_unpack_debian "$staging")"
  fi
  if [ -d "$root/debian/patches" ]; then
    for patch_name in "${SECURITY_PATCHES[@]}"; do
      [ -f "$root/debian/patches/$patch_name" ] || die "$DEBIAN_TARBALL has no debian/patches/$patch_name"
      squirrel_patch_apply "$root" "$root/debian/patches/$patch_name"
    done
  elif [ -z "${QM_SQUIRREL_SOURCE:-}" ]; then
    die "$DEBIAN_TARBALL has no debian/patches"
  fi
  squirrel_patch_apply "$root" "$MEND_PATCH"
  squirrel_patch_apply "$root" "$DEPTH_PATCH"
  squirrel_patch_apply "$root" "$SAFETY_PATCH"
  squirrel_mend_check "$root"
  printf '%s\n' "$recipe" >"$root/.quillmark-prepared"

  # Swap the finished tree in, so an interrupted run never leaves a
  # half-patched tree behind a stamp.
  mkdir -p "$DEPS_DIR"
  rm -rf "$SQUIRREL_DIR.new" "$SQUIRREL_DIR.old"
  mv "$root" "$SQUIRREL_DIR.new"
  if [ -e "$SQUIRREL_DIR" ]; then mv "$SQUIRREL_DIR" "$SQUIRREL_DIR.old"; fi
  mv "$SQUIRREL_DIR.new" "$SQUIRREL_DIR"
  rm -rf "$SQUIRREL_DIR.old"
  say "Squirrel 3.1 prepared in .deps/squirrel-3.1"
}

# ---------------------------------------------------------------------------

mkdir -p "$DEPS_DIR"
# Two set-up runs at once (the example and the tests) take turns.
exec 9>"$DEPS_DIR/.lock"
if command -v flock >/dev/null 2>&1; then flock 9; fi
WORK_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-deps.XXXXXX")"
packages_setup
squirrel_setup
