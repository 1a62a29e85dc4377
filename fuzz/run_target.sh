#!/usr/bin/env bash
# Runs one fuzz target over its committed seeds and what earlier runs found:
#   run_target.sh BINARY SEEDS FOUND [libFuzzer options...]
# New inputs go to FOUND/corpus, never into the seeds. Exits non-zero when a property
# fails or the target crashes; the failing input is left in FOUND as crash-*.
set -euo pipefail
binary=$1 seeds=$2 found=$3
shift 3
mkdir -p "$found/corpus"
exec "$binary" -artifact_prefix="$found/" -print_final_stats=1 "$@" "$found/corpus" "$seeds"
