#!/usr/bin/env bash
# Builds the Debian package from the release build, checks it with lintian, then, in a throw-away
# root, installs it with dpkg, runs the installed program, opens its manual page, loads its bash,
# zsh and fish completion and removes the package again. The machine's own packages are never
# touched.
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
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
if objdump -T "$unpacked/usr/bin/zelkora-collector-start" | grep -q GLIBC_PRIVATE; then
  rm -rf "$unpacked"; echo "the binary imports a GLIBC_PRIVATE symbol"; exit 1
fi

# Every library the program opens comes from a package that Depends names: those it is linked
# with (NEEDED) and those it opens on first use (each named in an ELF note of type 0x407c0c0a of
# owner "FDO" in section .note.dlopen, which dpkg-shlibdeps does not read).
binary="$unpacked/usr/bin/zelkora-collector-start"
objcopy --dump-section .note.dlopen="$unpacked/notes" "$binary" 2>/dev/null || : >"$unpacked/notes"
opened=$(python3 - "$unpacked/notes" <<'PY'
import json, struct, sys
data, at = open(sys.argv[1], "rb").read(), 0
while at + 12 <= len(data):
    name_size, description_size, kind = struct.unpack_from("<III", data, at)
    at += 12
    name = data[at:at + name_size]
    at += (name_size + 3) // 4 * 4
    description = data[at:at + description_size]
    at += (description_size + 3) // 4 * 4
    if name == b"FDO\0" and kind == 0x407C0C0A:
        for entry in json.loads(description.rstrip(b"\0")):
            print("\n".join(entry["soname"]))
PY
)
[ -n "$opened" ] || { rm -rf "$unpacked"; echo "the binary names no library it opens on first use"; exit 1; }
linked=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The package names in Depends, one a line, without versions ("libstdc++6" holds regex signs).
named=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
for library in $linked $opened; do
  owner=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | head -n 1 | cut -d: -f1)
  if [ -z "$owner" ] || ! grep -qxF "$owner" <<<"$named"; then
    rm -rf "$unpacked"; echo "Depends lacks ${owner:-the package of} $library: $depends"; exit 1
  fi
done
echo "Depends names the package of every library the program opens: $(xargs <<<"$linked $opened")"

# Hardened as Debian builds its own programs: full RELRO (every symbol bound at start, then the
# tables made read-only).
dynamic=$(readelf -d "$unpacked/usr/bin/zelkora-collector-start")
grep -q '(FLAGS) *BIND_NOW' <<<"$dynamic" || { rm -rf "$unpacked"; echo "the binary is not linked with -z now"; exit 1; }
readelf -lW "$unpacked/usr/bin/zelkora-collector-start" | grep -q GNU_RELRO \
  || { rm -rf "$unpacked"; echo "the binary has no RELRO segment"; exit 1; }
# The completion scripts lie where bash-completion loads one on first use of the command, and
# where zsh and fish look for those of packages.
completion=usr/share/bash-completion/completions/zelkora-collector-start
for script in "$completion" usr/share/zsh/vendor-completions/_zelkora-collector-start \
  usr/share/fish/vendor_completions.d/zelkora-collector-start.fish; do
  [ -f "$unpacked/$script" ] || { rm -rf "$unpacked"; echo "no /$script in the package"; exit 1; }
done
rm -rf "$unpacked"
echo "Depends and symbols: no upper bound on libc6, no private glibc symbol, full RELRO"

# The cloud and the registry are reached over verified TLS: without the system's roots nothing
# works, so an install that leaves out recommended packages is told.
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "ca-certificates" ] || { echo "Recommends is not ca-certificates: $recommends"; exit 1; }
echo "Recommends: $recommends; completion: /$completion"

# Every tag fails the check, the pedantic ones included (lintian's remark about running as root
# is not one).
tags=$(lintian --pedantic "$deb" 2>&1 | grep -v "^running with root" || true)
if [ -n "$tags" ]; then
  echo "lintian:"; echo "$tags"; exit 1
fi
echo "lintian --pedantic: clean"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: package built and checked, not installed"
  exit 0
fi

# The package is installed and removed only inside a private mount namespace whose /usr, /etc and
# /var are copy-on-write overlays over the machine's own: dpkg sees a real system, and whatever it
# does there, an operator's own install of the package on this machine stays as it was.
#   throwaway SCRIPT: runs bash -c SCRIPT in such a namespace (nested calls stack the overlays).
throwaway() {
  local layers rc=0
  layers=$(mktemp -d)
  unshare --mount --propagation private -- bash -euo pipefail -c '
    layers=$2
    mount -t tmpfs tmpfs "$layers"
    for dir in usr etc var; do
      mkdir -p "$layers/$dir.upper" "$layers/$dir.work"
      mount -t overlay overlay \
        -o "lowerdir=/$dir,upperdir=$layers/$dir.upper,workdir=$layers/$dir.work" "/$dir"
    done
    eval "$1"' throwaway "$1" "$layers" || rc=$?
  rmdir "$layers"
  return "$rc"
}
export -f throwaway

installed_status() {
  dpkg-query -W -f='${Status} ${Version}' zelkora-collector-start 2>/dev/null || echo "not installed"
}
before=$(installed_status)

# shellcheck disable=SC2016  # expanded inside the namespace
check='
  dpkg -i "$DEB" >/dev/null
  [ "$(/usr/bin/zelkora-collector-start --version)" = "zelkora-collector-start version 1.7.0" ]
  /usr/bin/zelkora-collector-start --help | grep -q "^Usage:"
  page=$(MANWIDTH=100 man --warnings -l /usr/share/man/man1/zelkora-collector-start.1.gz 2>&1 >/dev/null)
  [ -z "$page" ] || { echo "man: $page"; exit 1; }
  MANWIDTH=100 man -P cat zelkora-collector-start | grep -q -- "--skip-prechecks"
  # Every file the manual page sends the reader to is one the package installed.
  for file in $(MANWIDTH=400 man -P cat zelkora-collector-start | grep -o "/usr/share/doc/[^ ,]*[^ ,.]" | sort -u); do
    [ -f "$file" ] || { echo "man: points at $file, which the package does not install"; exit 1; }
  done
  # bash loads the completion script and binds it to the command.
  [ "$(bash --norc --noprofile -c "source /usr/share/bash-completion/completions/zelkora-collector-start && complete -p zelkora-collector-start")" = "complete -F _zelkora_collector_start zelkora-collector-start" ]
  # zsh finds its completion function in its vendor directory, fish its completions in its.
  [ "$(zsh -f -c "autoload -Uz compinit && compinit -u -D && print -r -- \${_comps[zelkora-collector-start]}")" = "_zelkora-collector-start" ]
  fish_home=$(mktemp -d)
  HOME=$fish_home XDG_CONFIG_HOME=$fish_home XDG_DATA_HOME=$fish_home \
    fish -c "complete -C\"zelkora-collector-start --vers\"" | grep -q "^--version"
  rm -rf "$fish_home"
  dpkg -r zelkora-collector-start >/dev/null
  [ ! -e /usr/bin/zelkora-collector-start ]
  [ ! -e /usr/share/bash-completion/completions/zelkora-collector-start ]
  [ ! -e /usr/share/zsh/vendor-completions/_zelkora-collector-start ]
  [ ! -e /usr/share/fish/vendor_completions.d/zelkora-collector-start.fish ]
'
export DEB="$PWD/$deb" CHECK="$check"

throwaway "$CHECK"
echo "package: installed, ran, manual page read, completion loaded, removed (in a throw-away root)"

# An operator's copy installed before the test outlives it: install one in an outer throw-away
# root, run the whole check nested inside it, and find the copy still installed and working.
# shellcheck disable=SC2016
throwaway '
  dpkg -i "$DEB" >/dev/null
  throwaway "$CHECK"
  [ "$(dpkg-query -W -f="\${Status}" zelkora-collector-start)" = "install ok installed" ]
  [ "$(/usr/bin/zelkora-collector-start --version)" = "zelkora-collector-start version 1.7.0" ]
'
echo "package: an install that was there before the test is still there after it"

[ "$(installed_status)" = "$before" ] || { echo "package state changed: $before -> $(installed_status)"; exit 1; }
