#!/usr/bin/env bash
# Runs every test: the optimised build, the Debian package, the fuzz targets briefly, then the
# whole suite again under ASan + UBSan; with CI=true also the unit and CLI tiers as on a new
# user's Debian 12 (scripts/stock-debian-test.sh). Every stage runs even when an earlier one
# failed (one that needs a build that failed is reported as not run); a summary line per stage
# ends the output, and the status is 1 when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

summary=()
failed=()

# run NAME COMMAND...: runs one stage and notes its outcome and time.
run() {
  local name=$1 start=$SECONDS status
  shift
  echo "=== $name"
  "$@"
  status=$?
  local outcome=passed
  if [ "$status" -ne 0 ]; then
    outcome="FAILED (status $status)"
    failed+=("$name")
  fi
  summary+=("$(printf '%-24s %-20s %5d s' "$name" "$outcome" $((SECONDS - start)))")
  return "$status"
}

# not_run NAME BECAUSE: a stage left out because one it needs failed.
not_run() {
  echo "=== $1: not run, $2"
  summary+=("$(printf '%-24s %-20s' "$1" "not run ($2)")")
  failed+=("$1")
}

release_build() { cmake --preset release >/dev/null && cmake --build --preset release; }
asan_build() { cmake --preset asan >/dev/null && cmake --build --preset asan; }

run "release build" release_build
release_built=$?
run "check-format" cmake --build --preset release --target check-format
run "check-layers" scripts/check-layers.sh
run "check-seams" scripts/check-seams.sh
if [ "$release_built" -eq 0 ]; then
  run "release suite" ctest --preset release
  run "package test" scripts/package-test.sh
else
  not_run "release suite" "the release build failed"
  not_run "package test" "the release build failed"
fi
run "fuzz" scripts/fuzz.sh
if run "ASan build" asan_build; then
  run "ASan suite" ctest --preset asan
else
  not_run "ASan suite" "the ASan build failed"
fi
if [ "${CI:-}" = true ]; then
  run "stock Debian 12" scripts/stock-debian-test.sh
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "scripts/test.sh: ${#failed[@]} of ${#summary[@]} stages failed or did not run: $(
    IFS=,
    echo "${failed[*]}" | sed 's/,/, /g'
  )"
  exit 1
fi
echo "scripts/test.sh: all ${#summary[@]} stages passed"
