#!/usr/bin/env bash
# Checks that child processes, sleeps and environment reads go through the context
# (src/system/context.h): only the production implementations behind it call the system for
# them. Prints every call found elsewhere; exit status 1 then.
set -euo pipefail
cd "$(dirname "$0")/../src"

status=0
# check <what> <pattern> <files allowed to call it>...
check() {
  local what=$1 pattern=$2
  shift 2
  local allowed=" $* "
  while IFS=: read -r file line text; do
    [[ $allowed == *" $file "* ]] && continue
    echo "src/$file:$line: $what outside the context: ${text#"${text%%[![:space:]]*}"}"
    status=1
  done < <(grep -rnE "$pattern" --include='*.cpp' --include='*.h' . | sed 's|^\./||' || true)
}

check "a child process" '\b(posix_spawnp?|fork|vfork|popen|system|exec[lv]p?e?)\(|\b(RunCommand|ExecuteCommand)\(' \
  system/process.cpp system/process.h system/context.cpp
check "a sleep" '\b(sleep_for|sleep_until|usleep|nanosleep|sleep)\(' system/context.cpp
check "an environment read" '\b(getenv|secure_getenv)\(|\benviron\b' system/environment.cpp system/process.cpp
exit $status
