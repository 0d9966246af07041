#!/usr/bin/env bash
# Makes the release archive Orvanta-v<version>-linux-x86_64.tar.gz from `cmake --install` of a
# built folder: the program folder's contents at the top level, only files and folders, owned by
# root in the archive. Prints the archive's path last.
#
#   scripts/release-archive.sh [build folder, default build] [output folder, default .]
set -euo pipefail
build="${1:-build}"
out="${2:-.}"
[ -f "$build/CMakeCache.txt" ] || { echo "no configured build in $build" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"

stage="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-release.XXXXXX")"
archive_part=""
trap 'rm -rf "$stage" ${archive_part:+"$archive_part"}' EXIT
cmake --install "$build" --prefix "$stage/Orvanta" >/dev/null

version="$(tr -d '[:space:]' <"$stage/Orvanta/VERSION")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "VERSION holds no version: $version" >&2; exit 1; }
links="$(find "$stage/Orvanta" -mindepth 1 ! -type f ! -type d)"
[ -z "$links" ] || { echo "the install holds more than files and folders: $links" >&2; exit 1; }

archive="$out/Orvanta-v$version-linux-x86_64.tar.gz"
archive_part="$archive.part"
(cd "$stage/Orvanta" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort |
  tar --create --gzip --no-recursion --owner=0 --group=0 --numeric-owner \
      --file "$archive_part" --files-from=-)
mv -f "$archive_part" "$archive"
archive_part=""
echo "$archive"
