#!/usr/bin/env bash
# Checks that child processes, sleeps, environment reads and changes, user ids and the user
# database, interface addresses, console writes and fixed host paths go through the context
# (src/system/context.h): only the production implementations behind it call the system for them.
# Prints every call found elsewhere; exit status 1 then.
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
    [[ $text =~ ^[[:space:]]*// ]] && continue
    echo "src/$file:$line: $what outside the context: ${text#"${text%%[![:space:]]*}"}"
    status=1
  done < <(grep -rnE "$pattern" --include='*.cpp' --include='*.h' . | sed 's|^\./||' || true)
}

check "a child process" '\b(posix_spawnp?|fork|vfork|popen|system|exec[lv]p?e?)\(|\b(RunCommand|ExecuteCommand)\(' \
  system/process.cpp system/process.h system/context.cpp
check "a sleep" '\b(sleep_for|sleep_until|usleep|nanosleep|sleep)\(' system/context.cpp
check "an environment read" '\b(getenv|secure_getenv)\(|\benviron\b' system/environment.cpp system/process.cpp
check "an environment change" '\b(setenv|unsetenv|putenv|clearenv)\(' system/environment.cpp
# The process's own environment and console stand behind the production context only.
check "the process's environment" '\bTheProcessEnvironment\(\)' \
  system/environment.h system/environment.cpp system/output.cpp system/context.cpp
check "the process's console" '\bTheStandardOutput\(\)' system/output.h system/output.cpp \
  system/context.cpp
check "a user id" '\b(getuid|geteuid|getpwuid(_r)?|getpwnam(_r)?)\(' system/context.cpp
check "an interface address" '\b(getifaddrs|if_nameindex|GetIpAddress|GetMacAddress)\(' \
  system/host_facts.cpp system/host_facts.h
check "a console write" '\bstd::(cout|cerr|clog)\b|\b(printf|fprintf|puts|fputs|perror)\(' \
  system/output.cpp
# A host path is a named constant, read through context.HostPath or handed to a child.
while IFS=: read -r file line text; do
  [[ $text =~ (constexpr|static).*\ k[A-Z][A-Za-z0-9]*\ =\ \" ]] && continue
  [[ $file == system/context.h ]] && continue
  echo "src/$file:$line: a fixed host path outside a named constant: ${text#"${text%%[![:space:]]*}"}"
  status=1
done < <(grep -rnE '"/(etc|var|proc|sys|opt|usr|bin|lib|run|root|home)(/|")' --include='*.cpp' \
  --include='*.h' . | sed 's|^\./||' || true)
# Tests read what the code wrote from the context's captured output, not from gtest's capture of
# the process's own streams.
if grep -rn 'testing::internal::\(Capture\|GetCaptured\)' ../tests; then
  echo "tests: read fake.Out() / fake.Err() instead of capturing standard output or error"
  status=1
fi
exit $status
