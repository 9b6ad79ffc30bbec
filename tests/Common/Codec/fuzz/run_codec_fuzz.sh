#!/bin/sh
# Runs the codec fuzzer for a bounded time, seeded with the golden frames.
# usage: run_codec_fuzz.sh FUZZER GOLDEN_TOOL SECONDS
set -eu
fuzzer=$1
golden=$2
seconds=$3
corpus=$(mktemp -d "${TMPDIR:-/tmp}/codec_fuzz.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
"$golden" write "$corpus"
# The fuzzer's own sanitizer settings, whatever the test run exports.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$corpus/" "$corpus"
