# Stages of the test command, sourced by run-tests and tools/ci-sanitizers (POSIX sh).
#
# A stage prints its name, then on success a short summary: its counts ("N passed, 0 failed,
# K skipped"), its times, and every skipped test with the reason it gave. Everything a stage runs
# writes into a log under BUILD/test-logs/; when a step fails, its output is printed whole (for
# ctest: each failing test's output and ctest's closing summary, without the lines of the tests
# that passed) and the script exits with status 1.
#
# Settings from the environment:
#   CMAKE_BUILD_PARALLEL_LEVEL   parallel compile jobs and test processes (default: nproc)
#   QXVW3_BUILD_ROOT             the folder that holds the build trees (default: the repository)

stages_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
stages_root=${QXVW3_BUILD_ROOT:-.}
stages_env=
# The counts of every stage, one "passed failed skipped" line each, shared with a nested script:
# the outermost script owns the file and prints the totals.
stages_owner=0
if [ -z "${QXVW3_TEST_TOTALS:-}" ]; then
  QXVW3_TEST_TOTALS=$(mktemp "${TMPDIR:-/tmp}/qxvw3-totals.XXXXXX")
  export QXVW3_TEST_TOTALS
  stages_owner=1
  stages_t0=$(date +%s)
fi

stages_duration() {  # seconds since $1
  stages_s=$(($(date +%s) - $1))
  if [ "$stages_s" -ge 60 ]; then
    printf '%d min %02d s' $((stages_s / 60)) $((stages_s % 60))
  else
    printf '%d s' "$stages_s"
  fi
}

# stage_begin NAME
stage_begin() {
  stage_name=$1
  stage_t0=$(date +%s)
  stage_times=
  echo "== $stage_name"
}

stage_time() { stage_times="$stage_times${stage_times:+, }$*"; }

# stage_end PASSED FAILED SKIPPED [SKIPPED-LIST-FILE]: the summary of a stage that passed.
stage_end() {
  echo "$1 passed, $2 failed, $3 skipped"
  echo "  time $(stages_duration "$stage_t0"): $stage_times"
  if [ -n "${4:-}" ] && [ -s "$4" ]; then
    sed 's/^/  skipped /' "$4"
  fi
  echo "$1 $2 $3" >>"$QXVW3_TEST_TOTALS"
}

# stage_failed PASSED FAILED SKIPPED: ends the script after a failed step.
stage_failed() {
  echo "$1 $2 $3" >>"$QXVW3_TEST_TOTALS"
  echo "== $stage_name: FAILED after $(stages_duration "$stage_t0")"
  stages_finish 1
}

# stage_step LOG COMMAND...: runs COMMAND with its output in LOG; on failure prints LOG whole and
# ends the script.
stage_step() {
  stage_log=$1
  shift
  mkdir -p "$(dirname "$stage_log")"
  "$@" >"$stage_log" 2>&1 && return 0
  stage_status=$?
  echo "-- failed (exit status $stage_status): $*"
  cat "$stage_log"
  echo "-- end of $stage_log"
  stage_failed 0 1 0
}

# stage_configure BUILD CMAKE-ARGS...
stage_configure() {
  stage_dir=$stages_root/$1
  shift
  stage_t=$(date +%s)
  stage_step "$stage_dir/test-logs/configure.log" cmake -S . -B "$stage_dir" -G Ninja "$@"
  stage_time "configure $(stages_duration "$stage_t")"
}

# stage_build BUILD [--target TARGET...]
stage_build() {
  stage_dir=$stages_root/$1
  shift
  stage_t=$(date +%s)
  stage_step "$stage_dir/test-logs/build.log" cmake --build "$stage_dir" -j "$stages_jobs" "$@"
  # Ninja's last "[N/M]" line tells how many steps it ran.
  stage_steps=$(sed -n 's/^\[[0-9]*\/\([0-9]*\)\].*/\1/p' "$stage_dir/test-logs/build.log" | tail -n 1)
  stage_time "build $(stages_duration "$stage_t") (${stage_steps:-0} steps)"
}

# stage_ctest BUILD CTEST-ARGS...: runs the tests with $stages_env in their environment and
# $stage_test_jobs of them at a time (default: as many as compile jobs), counts them from ctest's
# JUnit file, and ends the stage.
stage_ctest() {
  stage_dir=$stages_root/$1
  shift
  stage_logs=$(cd "$stage_dir" && pwd)/test-logs
  mkdir -p "$stage_logs"
  rm -f "$stage_logs/ctest.xml" "$stage_logs/skipped"
  stage_t=$(date +%s)
  # A passing test's output is cut at 1 KiB by default; a skipped one's reason can come later.
  # shellcheck disable=SC2086 # stages_env is a list of NAME=VALUE words
  env $stages_env ctest --test-dir "$stage_dir" --output-on-failure -j "${stage_test_jobs:-$stages_jobs}" \
    --test-output-size-passed 65536 --output-junit "$stage_logs/ctest.xml" "$@" \
    >"$stage_logs/ctest.log" 2>&1 && stage_status=0 || stage_status=$?
  stage_time "tests $(stages_duration "$stage_t")"
  stage_counts=$(stages_junit "$stage_logs/ctest.xml" "$stage_logs/skipped")
  # shellcheck disable=SC2086 # three numbers
  set -- ${stage_counts:-0 0 0}
  if [ "$stage_status" -ne 0 ]; then
    echo "-- ctest failed (exit status $stage_status); the tests that did not pass:"
    # Each test that ran has a "Start" line and a result line; those of tests that passed or
    # skipped are left out, the rest (failures with their output, ctest's summary) shown.
    grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*( Passed|\*\*\*Skipped) +[0-9.]+ sec$' \
      "$stage_logs/ctest.log" || true
    echo "-- whole log: $stage_logs/ctest.log"
    echo "$1 passed, $2 failed, $3 skipped"
    [ "$2" -gt 0 ] || set -- "$1" 1 "$3"
    stage_failed "$@"
  fi
  stage_end "$1" "$2" "$3" "$stage_logs/skipped"
}

# stages_junit XML SKIPPED-OUT: prints "passed failed skipped" from ctest's JUnit file and writes
# "NAME: REASON" for each skipped test. GoogleTest prints a skip's reason between the line
# "FILE:LINE: Skipped" and "[  SKIPPED ]"; for any other test the reason is its last line.
stages_junit() {
  [ -f "$1" ] || { : >"$2"; return 0; }
  awk -v skipped="$2" '
    function attr(line, key,    s) {
      if (!match(line, " " key "=\"[^\"]*\"")) return ""
      s = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
      return unxml(s)
    }
    function unxml(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    /^[ \t]*<testcase / {
      name = attr($0, "name"); sub(/  # .*/, "", name)
      status = attr($0, "status"); message = ""; reason = ""; last = ""; out = 0; inskip = 0
      next
    }
    /^[ \t]*<skipped / { message = attr($0, "message"); next }
    /<system-out>/ { out = 1; sub(/.*<system-out>/, "") }
    out {
      line = $0; done = sub(/<\/system-out>.*/, "", line)
      line = unxml(line)
      if (inskip) {
        if (line ~ /^\[  SKIPPED \]/) inskip = 0
        else if (line ~ /[^ \t]/) reason = reason (reason == "" ? "" : " ") line
      } else if (line ~ /: Skipped$/) {
        inskip = 1; gtest = 1
      }
      if (line ~ /[^ \t]/ && line !~ /^\[  SKIPPED \]/) last = line
      if (done) out = 0
    }
    /<\/testcase>/ {
      if (status == "run") passed++
      else if (status == "disabled" || (status == "notrun" && message ~ /^SKIP/)) {
        skips++
        if (status == "disabled") reason = "disabled"
        else if (reason == "" && !gtest) reason = last
        if (reason == "") reason = "(no reason given)"
        print name ": " reason > skipped
      } else failed++
      gtest = 0
    }
    END { printf "%d %d %d\n", passed, failed, skips; close(skipped) }
  ' "$1"
  [ -f "$2" ] || : >"$2"
}

# stages_finish STATUS: the closing line and the exit.
stages_finish() {
  if [ "$stages_owner" = 1 ]; then
    stages_total=$(awk '{ p += $1; f += $2; s += $3 } END { printf "%d passed, %d failed, %d skipped", p, f, s }' \
      "$QXVW3_TEST_TOTALS")
    rm -f "$QXVW3_TEST_TOTALS"
    if [ "$1" = 0 ]; then
      echo "== every stage passed in $(stages_duration "$stages_t0")"
    else
      echo "== a stage failed (see above), after $(stages_duration "$stages_t0")"
    fi
    echo "total: $stages_total"
  fi
  exit "$1"
}
