#!/usr/bin/env bash
# Builds the Debian package from the release build, checks it with lintian, installs it with
# dpkg, runs the installed program and opens its manual page, then removes the package again.
set -euo pipefail
cd "$(dirname "$0")/../build/release"

rm -f zelkora-collector-start_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
deb=$(ls zelkora-collector-start_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends

# The package must install on any newer Debian or Ubuntu: no upper bound on libc6, and no
# private glibc symbol (the mark of a statically linked piece of glibc) in the binary.
depends=$(dpkg-deb -f "$deb" Depends)
if echo "$depends" | grep -Eq 'libc6 \((<<|<=|=)'; then
  echo "Depends bounds libc6 from above: $depends"; exit 1
fi
echo "$depends" | grep -q 'libcurl4' || { echo "Depends lacks libcurl4: $depends"; exit 1; }
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
if objdump -T "$unpacked/usr/bin/zelkora-collector-start" | grep -q GLIBC_PRIVATE; then
  rm -rf "$unpacked"; echo "the binary imports a GLIBC_PRIVATE symbol"; exit 1
fi
rm -rf "$unpacked"
echo "Depends and symbols: no upper bound on libc6, no private glibc symbol"

# Every tag fails the check (lintian's remark about running as root is not one).
tags=$(lintian "$deb" 2>&1 | grep -v "^running with root" || true)
if [ -n "$tags" ]; then
  echo "lintian:"; echo "$tags"; exit 1
fi
echo "lintian: clean"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: package built and checked, not installed"
  exit 0
fi
trap 'dpkg -r zelkora-collector-start >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null
[ "$(/usr/bin/zelkora-collector-start --version)" = "zelkora-collector-start version 1.7.0" ]
/usr/bin/zelkora-collector-start --help | grep -q '^Usage:'
page=$(MANWIDTH=100 man --warnings -l /usr/share/man/man1/zelkora-collector-start.1.gz 2>&1 >/dev/null)
[ -z "$page" ] || { echo "man: $page"; exit 1; }
MANWIDTH=100 man -P cat zelkora-collector-start | grep -q -- '--skip-prechecks'
dpkg -r zelkora-collector-start >/dev/null
[ ! -e /usr/bin/zelkora-collector-start ]
trap - EXIT
echo "package: installed, ran, manual page read, removed"
