#!/bin/sh
# Runs the same option strings through a transcoding task (transcodetask) and
# through the ffmpeg CLI on a generated 60 s 1280x720 clip with sound, and
# prints the wall-time ratio task/CLI of each case (best of ROUNDS runs).
#   tools/transcodebench/transcodebench.sh [build folder] [rounds]
set -eu
BUILD=${1:-build}
ROUNDS=${2:-3}
TASK="$BUILD/tools/transcodebench/transcodetask"
[ -x "$TASK" ] || { echo "build $TASK first (ninja -C $BUILD transcodetask)" >&2; exit 1; }
WORK=${TMPDIR:-/tmp}/transcodebench
mkdir -p "$WORK"
CLIP="$WORK/clip720.mp4"
if [ ! -s "$CLIP" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$CLIP"
fi

now() { date +%s.%N; }

# best_time <command...>: the shortest wall time of ROUNDS runs, in seconds.
best_time() {
  best=""
  i=0
  while [ $i -lt "$ROUNDS" ]; do
    t0=$(now)
    "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}

# run_case <name> <limit> <output options> <output name>
run_case() {
  name=$1 limit=$2 opts=$3 out=$4
  # shellcheck disable=SC2086
  cli=$(best_time ffmpeg -nostdin -v error -y -i "$CLIP" $opts "$WORK/cli_$out")
  task=$(best_time "$TASK" -i "" "$CLIP" -o "$opts" "$WORK/task_$out")
  ratio=$(echo "$task / $cli" | bc -l)
  ok=$(echo "$ratio <= $limit" | bc -l)
  printf "%-34s cli %7.2fs  task %7.2fs  ratio %.3f (limit %s)%s\n" "$name" "$cli" "$task" "$ratio" "$limit" \
    "$([ "$ok" = 1 ] && echo "" || echo "  OVER")"
}

run_case "decode only (rawvideo, pcm, null)" 1.10 "-c:v rawvideo -c:a pcm_s16le -f null" null.out
run_case "remux -c copy to mkv" 1.15 "-c copy" remux.mkv
run_case "libx264 veryfast + aac" 1.05 "-c:v libx264 -preset veryfast -c:a aac" x264.mp4
run_case "scale + hue, mpeg4, audio copy" 1.10 "-vf scale=640:360,hue=s=0 -c:v mpeg4 -c:a copy" mpeg4.mkv
