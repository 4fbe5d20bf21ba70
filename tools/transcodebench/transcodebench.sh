#!/bin/sh
# Runs the transcoding benchmark (the transcodebench program built beside the
# two runners) in a work folder below $TMPDIR; see TranscodeBench.cpp.
#   tools/transcodebench/transcodebench.sh [build folder] [rounds]
set -eu
BUILD=${1:-build}
ROUNDS=${2:-0}
BENCH="$BUILD/tools/transcodebench/transcodebench"
[ -x "$BENCH" ] || { echo "build $BENCH first (ninja -C $BUILD transcodebench)" >&2; exit 1; }
WORK=${TMPDIR:-/tmp}/transcodebench
mkdir -p "$WORK"
exec "$BENCH" "$WORK" "$ROUNDS"
