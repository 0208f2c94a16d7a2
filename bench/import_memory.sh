#!/usr/bin/env bash
# Peak memory of backup imports: a 10 MiB backup made of tiny values under a
# key that no reader knows, and a real backup of 10,000 notes. Each import runs
# in a process of its own and prints its peak beside the floor of that process
# (the file read and the database open), and what the import adds as a
# multiple of the file's size; the target is under 20 times.
#   bash bench/import_memory.sh [build folder]
set -euo pipefail
build=${1:-build}
tool="$build/bench/import_memory"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" QUILLERY_DATA_DIR="$work/data"
"$tool" make-hostile "$work/tiny-values.json"
"$tool" make-real "$work/10000-notes.json"
for file in tiny-values 10000-notes; do
  "$tool" import "$work/$file.json"
done
