#!/usr/bin/env bash
# Start-up cost of the program against /bin/true measured in the same run, so the figures are
# ratios that hold across machines: --version, --help, and an install that reads its settings
# (memory, a YAML file, defaults) and stops at the environment check before any network or
# child process.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/zelkora-collector-start}
[ -x "$bin" ] || { echo "build first: scripts/setup.sh" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install hyperfine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/config.yaml" <<'YAML'
squid-proxy: enable
proxy: {proxy-ip: 10.1.1.1, proxy-port: 3128, proxy-username: u, proxy-password: p}
repo: {repository: registry.example}
kestro: {resources: {limits: {memory: 6Gi}}}
YAML

# A Go command-line tool of the kind operators know, where scripts/fetch-tools.sh could get one.
tools=$(cd "$(dirname "$bin")/../tools" 2>/dev/null && pwd || true)
peers=()
if [ -x "$tools/helm" ]; then
  peers+=(-n "helm version" "$tools/helm version --short")
fi
if [ -x "$tools/kubectl" ]; then
  peers+=(-n "kubectl version" "$tools/kubectl version --client")
fi

# This machine's start-up times drift by more than the differences measured, so the program and
# /bin/true are measured side by side in ten short hyperfine runs, and the ratios reported are
# the medians over the runs of each run's ratio.
for round in $(seq 1 10); do
  HOME="$work" hyperfine --warmup 5 --runs 60 -N --export-json "$work/round-$round.json" \
    --ignore-failure \
    -n baseline /bin/true \
    -n version "$bin --version" \
    -n help "$bin --help" \
    -n bad-flag "$bin install --no-such-flag" \
    -n settings-install "$bin install -u cloud.example -k token -F $work/config.yaml -e none" \
    >/dev/null 2>&1
done
if [ ${#peers[@]} -gt 0 ]; then
  HOME="$work" hyperfine --warmup 3 --runs 20 -N --export-json "$work/peers.json" \
    -n baseline /bin/true "${peers[@]}" >/dev/null 2>&1
fi

python3 - "$work" <<'PY'
import glob, json, statistics, sys
rounds = [{r["command"]: r["median"] for r in json.load(open(f))["results"]}
          for f in sorted(glob.glob(sys.argv[1] + "/round-*.json"))]
print(f"{'case':<18}{'median':>12}{'ratio to /bin/true':>22}")
for name in rounds[0]:
    median = statistics.median(r[name] for r in rounds)
    ratio = statistics.median(r[name] / r["baseline"] for r in rounds)
    print(f"{name:<18}{median*1e3:>10.3f}ms{ratio:>22.2f}")
try:
    peers = {r["command"]: r["median"] for r in json.load(open(sys.argv[1] + "/peers.json"))["results"]}
    for name, median in peers.items():
        if name != "baseline":
            print(f"{name:<18}{median*1e3:>10.3f}ms{median/peers['baseline']:>22.2f}")
except FileNotFoundError:
    pass
PY

flows=$(dirname "$bin")/zc_flow_bench
preload=$(dirname "$bin")/zc_rusage_preload.so
if [ -x "$flows" ] && [ -f "$preload" ]; then
  echo
  "$flows" 11 "$(cd "$(dirname "$preload")" && pwd)/$(basename "$preload")"
fi

spinner=$(dirname "$bin")/zc_spinner_bench
if [ -x "$spinner" ]; then
  echo
  "$spinner" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
rows = {b["run_name"].split("/")[0]: b["real_time"] for b in json.load(sys.stdin)["benchmarks"] if b["aggregate_name"] == "median"}
alone, spun = rows["BM_CheckAlone"], rows["BM_CheckUnderSpinner"]
print(f"1 ms check alone {alone:.3f} ms, under the spinner {spun:.3f} ms: ratio {spun/alone:.2f}")
'
fi
