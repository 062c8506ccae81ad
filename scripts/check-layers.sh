#!/usr/bin/env bash
# Checks that each folder of src/ includes only the folders below it (README.md, "Layers"), so
# that the layering stays free of cycles. Prints every include that breaks it; exit status 1 then.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A allowed=(
  [system]=""
  [templates]="system"
  [crypto]="system"
  [settings]="system templates crypto"
  [cloud]="system templates crypto settings"
  [cli]="system settings"
  [k8s]="system templates crypto settings cloud"
  [docker]="system templates settings cloud"
  [agent]="system crypto cloud"
  [appliance]="system settings k8s"
  [commands]="system templates crypto settings cloud k8s docker agent appliance"
)

status=0
for folder in */; do
  folder=${folder%/}
  if [[ ! -v allowed[$folder] ]]; then
    echo "src/$folder: a folder without a place in the layers"
    status=1
    continue
  fi
  while IFS=: read -r file line target; do
    [[ $target == "$folder" || " ${allowed[$folder]} " == *" $target "* ]] && continue
    echo "$file:$line: $folder may not include $target/"
    status=1
  done < <(grep -rnoP '^#include "\K[a-z0-9_]+(?=/)' "$folder" || true)
done
exit $status
