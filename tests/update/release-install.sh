#!/usr/bin/env bash
# The release archive as a user gets it: made by scripts/release-archive.sh from the build, it
# holds exactly the program folder (files and folders only), the build's VERSION, programs that
# find their library through $ORIGIN and nothing resolved inside the build folder or checkout,
# and the same tree as `cmake --install`. It reports its one check as QtTest does (a Totals line),
# so that the run judges it like the others.
#
#   release-install.sh <build folder> <source folder> <version>
set -euo pipefail
build="$(cd "$1" && pwd -P)"
source="$(cd "$2" && pwd -P)"
version="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/release-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The loader takes $ORIGIN from the program's real path: compare against the same.
work="$(cd "$work" && pwd -P)"
fail() { echo "FAIL: $*" >&2; exit 1; }

printed="$("$source/scripts/release-archive.sh" "$build" "$work/out" | tail -n 1)"
archive="$work/out/Orvanta-v$version-linux-x86_64.tar.gz"
[ "$printed" = "$archive" ] || fail "the script printed '$printed', not $archive"
[ -f "$archive" ] || fail "no archive at $archive"
[ -z "$(find "$work/out" -name '*.part')" ] || fail "a partial archive was left behind"

# Members: only files ('-') and folders ('d'), exactly the program folder.
listing="$(tar -tvzf "$archive")"
types="$(printf '%s\n' "$listing" | cut -c1 | sort -u | tr -d '\n')"
[ "$types" = "-d" ] || fail "member types '$types' (only files and folders may be in it):
$listing"
members="$(tar -tzf "$archive" | sed -e 's|^\./||' -e 's|/$||' | LC_ALL=C sort)"
expected="$(printf '%s\n' Orvanta VERSION liborvanta_update_verify.so licenses licenses/THIRD-PARTY-NOTICES.txt orvanta-mcp | LC_ALL=C sort)"
[ "$members" = "$expected" ] || fail "members:
$members
expected:
$expected"

mkdir "$work/unpacked"
tar -xpzf "$archive" -C "$work/unpacked" --no-same-owner
[ "$(cat "$work/unpacked/VERSION")" = "$version" ] || fail "VERSION holds '$(cat "$work/unpacked/VERSION")', not $version"

# Run paths: none, or $ORIGIN itself.
for file in Orvanta orvanta-mcp liborvanta_update_verify.so; do
  path="$work/unpacked/$file"
  case "$file" in *.so) [ -r "$path" ] || fail "$file is not readable" ;; *) [ -x "$path" ] || fail "$file is not executable" ;; esac
  readelf -d "$path" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p' | tr ':' '\n' | while read -r entry; do
    [ -z "$entry" ] || [ "$entry" = '$ORIGIN' ] || fail "$file has the run path '$entry'"
  done
  resolved="$(env -u LD_LIBRARY_PATH ldd "$path")"
  if grep -q 'not found' <<<"$resolved"; then fail "$file misses libraries:
$resolved"; fi
  if printf '%s\n' "$resolved" | grep -F -e "$build/" -e "$source/"; then fail "$file loads from the build folder or checkout"; fi
done
loaded="$(env -u LD_LIBRARY_PATH ldd "$work/unpacked/Orvanta")"
grep -qF "=> $work/unpacked/liborvanta_update_verify.so" <<<"$loaded" ||
  fail "Orvanta does not load the library beside it:
$loaded"

# The same tree as an install: names, types, modes and contents.
cmake --install "$build" --prefix "$work/installed" >/dev/null
tree() { (cd "$1" && find . -mindepth 1 -printf '%P %y %m\n' | LC_ALL=C sort); }
[ "$(tree "$work/unpacked")" = "$(tree "$work/installed")" ] || fail "archive and install differ:
$(diff <(tree "$work/unpacked") <(tree "$work/installed"))"
diff -r "$work/unpacked" "$work/installed" >/dev/null || fail "archive and install differ in content"
echo "release archive $(basename "$archive"): $(printf '%s\n' "$members" | wc -l) members, run paths and libraries in place"
echo "Totals: 1 passed, 0 failed, 0 skipped, 0 blacklisted"
