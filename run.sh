#!/usr/bin/env bash
# ./run.sh test   set up, build and run the tests (normal build, then ASan+UBSan,
#                 then TSan for the threaded components)
# ./run.sh demo   set up, build and run the main demonstration program: its window
#                 where a display exists, else a video made without a window
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev googletest
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev libavdevice-dev
  libswscale-dev libswresample-dev libsdl2-dev libsoundtouch-dev libsoundtouch1 libmfx-dev libmfx1
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-shape0-dev
  libfltk1.3-dev libjpeg-dev libx11-dev ffmpeg xvfb xauth locales
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "Missing packages need root: ${missing[*]}" >&2
      exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
}

# The tests of locale-independent number parsing need a locale whose decimal
# separator is a comma.
comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && return 0
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
  else
    echo "No de_DE.UTF-8 locale (generating it needs root): the comma-locale tests will skip" >&2
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

# ccache keys on paths relative to the checkout, so that another clone of the
# same sources reuses the cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true

build() { # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$(jobs)"
}

# -noreset: tests open and close X connections side by side; a server that
# resets whenever its last client leaves refuses the connections made meanwhile.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"; fi
}

run_tests() { # run_tests <dir>
  (cd "$1" && with_display ctest --output-on-failure -j "$(jobs)" --timeout 600)
}

# ThreadSanitizer stage: the library and the suites of its threaded components
# (players, encoder, memory URLs, adapters), nothing else; tests/tsan.supp says
# how it runs. The suites of other folders are not built there and are left
# out by their placeholder tests. Left out too: the OpenGL pass of the window
# test that judges the picture on show after a pause. Under TSan, with Mesa's
# OpenGL renderer on a busy machine, the first picture may come after the
# test's pause, and a paused player shows no later picture. And the
# bitmap player's test of how closely positions follow the wall clock (within
# 5 %), a measure of timing that the other two stages judge; under TSan on a
# loaded machine the reports lag behind it (a slope of 0.94 was seen).
TSAN_SUITES=(
  test_player_core test_player_pipeline test_player_window
  test_bitmapplayer test_bitmapplayer_subtitles test_player_playback test_player_open
  test_encoder test_encoder_capture test_encoder_memory test_adapters
)
run_tsan_stage() {
  local dir="$ROOT/build/tsan"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWODEX_SANITIZE=thread \
    -DWODEX_BUILD_TESTS=ON -DWODEX_BUILD_DEMOS=OFF
  cmake --build "$dir" -j "$(jobs)" --target "${TSAN_SUITES[@]}"
  (cd "$dir" &&
    TSAN_OPTIONS="ignore_noninstrumented_modules=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp" \
    DBUS_SESSION_BUS_ADDRESS=disabled: \
    with_display ctest --output-on-failure -j "$(jobs)" --timeout 600 -E \
      '_NOT_BUILT$|^OpenGL\.WindowPlayer\.CurrentFrameIsThePictureOnShow$|^Playback\.PicturesFollowTheirTimesAndTheAudio$')
}

# The pictures-to-video demo: its window where a display exists, after the
# player demo has played a generated clip; without one,
# three generated pictures and a generated tone become an AVI file in
# build/demo, described as ffprobe reads it.
run_demo() {
  local demo="$ROOT/build/release/Demos/slideshow/slideshow_demo"
  local dir="$ROOT/build/demo"
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ -n "${DISPLAY:-}" ]; then
    ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=25:duration=10 -f lavfi -i sine=frequency=440:duration=10 \
      -c:v libx264 -pix_fmt yuv420p -c:a aac "$dir/clip.mp4"
    "$ROOT/build/release/Demos/mediaplay/mediaplay_demo" "open $dir/clip.mp4" "wait end 60" quit || true
    "$demo"
    return
  fi
  ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1 "$dir/picture1.bmp"
  ffmpeg -v error -f lavfi -i smptebars=size=640x480:rate=1 -frames:v 1 "$dir/picture2.jpg"
  ffmpeg -v error -f lavfi -i mandelbrot=size=640x480:rate=1 -frames:v 1 "$dir/picture3.jpg"
  ffmpeg -v error -f lavfi -i sine=frequency=440:duration=8 "$dir/tone.wav"
  "$demo" -o "$dir/pictures2video.avi" -a "$dir/tone.wav" "$dir/picture1.bmp" "$dir/picture2.jpg" "$dir/picture3.jpg"
  echo
  echo "$dir/pictures2video.avi, as ffprobe reads it:"
  ffprobe -v error -count_frames -of compact=p=0 -show_entries \
    stream=index,codec_type,codec_name,width,height,sample_rate,channels,nb_read_frames,duration:format=format_name,duration \
    "$dir/pictures2video.avi"
}

case "${1:-}" in
  test)
    install_packages
    comma_locale
    export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
    build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWODEX_BUILD_TESTS=ON -DWODEX_BUILD_DEMOS=ON
    run_tests "$ROOT/build/release"
    build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DWODEX_SANITIZE=ON -DWODEX_BUILD_TESTS=ON -DWODEX_BUILD_DEMOS=ON
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_odr_violation=0"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    run_tests "$ROOT/build/asan"
    run_tsan_stage
    ;;
  demo)
    install_packages
    build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWODEX_BUILD_TESTS=OFF -DWODEX_BUILD_DEMOS=ON
    run_demo
    ;;
  *)
    echo "usage: $0 test|demo" >&2
    exit 2
    ;;
esac
