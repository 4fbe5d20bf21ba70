#!/bin/sh
# Runs the same option strings through the ffmpeg CLI, a transcoding task
# (transcodetask) and the encoder component (encodertask) on a generated 60 s
# 1280x720 clip with sound. Each round runs the three in turn, so that a change
# in the machine's load touches all of them alike; each case prints the median
# over the rounds of the per-round ratios task/CLI and encoder/CLI, judged
# against the case's limit.
#   tools/transcodebench/transcodebench.sh [build folder] [rounds]
set -eu
BUILD=${1:-build}
ROUNDS=${2:-5}
TASK="$BUILD/tools/transcodebench/transcodetask"
ENCODER="$BUILD/tools/transcodebench/encodertask"
for p in "$TASK" "$ENCODER"; do
  [ -x "$p" ] || { echo "build $p first (ninja -C $BUILD transcodetask encodertask)" >&2; exit 1; }
done
WORK=${TMPDIR:-/tmp}/transcodebench
mkdir -p "$WORK"
CLIP="$WORK/clip720.mp4"
if [ ! -s "$CLIP" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$CLIP"
fi

now() { date +%s.%N; }

# wall_time <command...>: the wall time of one run, in seconds.
wall_time() {
  t0=$(now)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# median < numbers, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# over <ratio> <limit>: "  OVER" when the ratio is above the limit.
over() { [ "$(echo "$1 <= $2" | bc -l)" = 1 ] || printf "  OVER"; }

# run_case <name> <limit> <output options> <output name>
run_case() {
  name=$1 limit=$2 opts=$3 out=$4
  : > "$WORK/cli.times"
  : > "$WORK/task.ratios"
  : > "$WORK/encoder.ratios"
  i=0
  while [ $i -lt "$ROUNDS" ]; do
    # shellcheck disable=SC2086
    cli=$(wall_time ffmpeg -nostdin -v error -y -i "$CLIP" $opts "$WORK/cli_$out")
    task=$(wall_time "$TASK" -i "" "$CLIP" -o "$opts" "$WORK/task_$out")
    encoder=$(wall_time "$ENCODER" -i "" "$CLIP" -o "$opts" "$WORK/encoder_$out")
    echo "$cli" >> "$WORK/cli.times"
    echo "$task / $cli" | bc -l >> "$WORK/task.ratios"
    echo "$encoder / $cli" | bc -l >> "$WORK/encoder.ratios"
    i=$((i + 1))
  done
  cli=$(median < "$WORK/cli.times")
  task=$(median < "$WORK/task.ratios")
  encoder=$(median < "$WORK/encoder.ratios")
  printf "%-34s cli %7.2fs  task/cli %.3f%s  encoder/cli %.3f%s  (limit %s)\n" "$name" "$cli" \
    "$task" "$(over "$task" "$limit")" "$encoder" "$(over "$encoder" "$limit")" "$limit"
}

run_case "decode only (rawvideo, pcm, null)" 1.10 "-c:v rawvideo -c:a pcm_s16le -f null" null.out
run_case "remux -c copy to mkv" 1.15 "-c copy" remux.mkv
run_case "libx264 veryfast + aac" 1.05 "-c:v libx264 -preset veryfast -c:a aac" x264.mp4
run_case "scale + hue, mpeg4, audio copy" 1.10 "-vf scale=640:360,hue=s=0 -c:v mpeg4 -c:a copy" mpeg4.mkv
