#!/bin/sh
# Runs the codec fuzzer for a bounded time, seeded with the golden frames and the
# same frames with NaN floats.
# usage: run_codec_fuzz.sh FUZZER GOLDEN_TOOL SECONDS
set -eu
fuzzer=$1
golden=$2
seconds=$3
corpus=$(mktemp -d "${TMPDIR:-/tmp}/codec_fuzz.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
"$golden" write "$corpus"
# The same frames with NaN in every float and double, beside the plain ones.
nan=$(mktemp -d "${TMPDIR:-/tmp}/codec_fuzz_nan.XXXXXX")
trap 'rm -rf "$corpus" "$nan"' EXIT
"$golden" write-nan "$nan"
for f in "$nan"/*.bin; do mv "$f" "$corpus/nan_$(basename "$f")"; done
# The fuzzer's own sanitizer settings, whatever the test run exports.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$corpus/" "$corpus"
