#!/usr/bin/env bash
# Runs the unit and CLI tiers once as they run on a new user's Debian 12 rather than on ours:
# from a checkout under a directory that only root may enter (as /root is, mode 0700), built
# there, inside a private mount namespace whose /etc/hosts is Debian's stock one (localhost is
# ::1 as well as 127.0.0.1). The hosts file is mounted in that namespace alone: the machine's own
# /etc/hosts is never touched, nor is anything in this checkout but what it copies.
# scripts/test.sh runs it when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
source="$PWD"

root="$(mktemp -d "${TMPDIR:-/tmp}/zc-stock.XXXXXX")"
trap 'rm -rf "$root"' EXIT
chmod 0700 "$root"
checkout="$root/zelkora-collector-start"
mkdir "$checkout"

# The tree as it is, edits included, without its builds; a real helm and kubectl where there
# are some, so the tests that drive them run here too.
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$checkout" -xf -
if [ -d "$source/build/tools" ]; then
  mkdir -p "$checkout/build"
  cp -a "$source/build/tools" "$checkout/build/tools"
fi

printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/hosts"
printf 'ff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n' >>"$root/hosts"

cd "$checkout"
cmake --preset release >/dev/null
cmake --build --preset release --target zc_unit_tests zc_cli_tests
echo "stock Debian 12: $checkout (under a 0700 directory), /etc/hosts:"
sed 's/^/  /' "$root/hosts"
unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1" /etc/hosts &&
  exec ctest --preset release -L "^(unit|cli)$"' sh "$root/hosts"
