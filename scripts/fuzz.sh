#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, ASan + UBSan) and runs each one for a
# few seconds on a copy of its seed corpus, after replaying every input kept from an earlier
# finding (fuzz/regressions/<target>/). Fails when any target finds a crash, a broken property,
# a leak, a timeout or an out-of-memory. Nothing in the repository is written but build/fuzz.
#
# Usage: scripts/fuzz.sh [seconds-per-target]    (default 5; FUZZ_JOBS targets at once, default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
jobs=${FUZZ_JOBS:-2}
if ! [[ $seconds =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds-per-target]   (FUZZ_JOBS: targets run at once)" >&2
  exit 2
fi
targets=(properties render settings_yaml registration_xml dependencies_json release_list_json
  proxy address command_line)

cmake --preset fuzz >/dev/null
# Only the targets: the program, tests and manual page are the other builds' business.
cmake --build --preset fuzz --target fuzz_all

work=$(mktemp -d "${TMPDIR:-/tmp}/zc-fuzz.XXXXXX")
keep_work=0
trap '[ "$keep_work" = 1 ] || rm -rf "$work"' EXIT

# What a failed run found, from its log.
finding() {
  local log=$1
  if grep -q "ERROR: LeakSanitizer" "$log"; then echo "leak"
  elif grep -q "ERROR: libFuzzer: timeout" "$log"; then echo "timeout"
  elif grep -q -e "ERROR: libFuzzer: out-of-memory" -e "ERROR: libFuzzer: malloc" "$log"; then
    echo "out-of-memory"
  elif grep -q "property violated" "$log"; then echo "broken property"
  elif grep -q -e "ERROR: AddressSanitizer" -e "runtime error:" "$log"; then echo "sanitizer report"
  else echo "crash"
  fi
}

# Runs one target; its outcome goes to $work/<target>/result as "ok <executions>" or
# "FAILED <what> <log>".
run_target() {
  local name=$1 dir=$work/$1
  local binary=build/fuzz/fuzz/fuzz_$name
  local options=(-timeout=5 -rss_limit_mb=1024 "-artifact_prefix=$dir/")
  mkdir -p "$dir/corpus"
  cp fuzz/corpus/"$name"/* "$dir/corpus/"
  shopt -s nullglob
  local kept=(fuzz/regressions/"$name"/*)
  shopt -u nullglob
  if [ ${#kept[@]} -gt 0 ] && ! "$binary" "${options[@]}" "${kept[@]}" >"$dir/regressions.log" 2>&1
  then
    echo "FAILED $(finding "$dir/regressions.log") (a kept input) $dir/regressions.log" >"$dir/result"
    return
  fi
  if ! "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 "$dir/corpus" \
    >"$dir/fuzz.log" 2>&1; then
    echo "FAILED $(finding "$dir/fuzz.log") $dir/fuzz.log" >"$dir/result"
    return
  fi
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -n 1)
  echo "ok ${executions:-?} ${#kept[@]}" >"$dir/result"
}

for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait

passed=0
failed=0
for name in "${targets[@]}"; do
  read -r status rest <"$work/$name/result"
  if [ "$status" = ok ]; then
    read -r executions kept <<<"$rest"
    printf '%-20s ok: %s executions in %s s, %s kept input(s) replayed\n' \
      "$name" "$executions" "$seconds" "$kept"
    passed=$((passed + 1))
  else
    printf '%-20s FAILED: %s\n' "$name" "$rest"
    log=${rest##* }
    grep -m 1 -B 2 -A 12 -e "ERROR:" -e "property violated" -e "runtime error:" "$log" |
      cut -c 1-160 | sed 's/^/    /' || true
    failed=$((failed + 1))
    keep_work=1
  fi
done
if [ "$failed" -gt 0 ]; then
  echo "the failing inputs and logs are kept in $work"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
