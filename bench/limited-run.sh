# shellcheck shell=bash disable=SC2034 # limit_way is for the scripts
# Sourced by bench/deep-tree-benchmark and bench/many-directories-benchmark:
# one run of the tool under a time limit and, when asked, a memory limit,
# timed by GNU time (wall time and peak resident memory).
#
#   limits_setup SECONDS MB    sets the limits (0: none) and limit_way
#   limited_run DIR OUT -- COMMAND...
#       runs COMMAND in DIR, standard output to OUT.out and standard error
#       to OUT.err; sets run_status (its exit status), run_wall (s),
#       run_peak_kb (the maximum resident set size) and run_how: "ok", "exit N", "timed out" or
#       "killed by signal N", with the last line of its standard error
#       behind it when there is one.

time_program=/usr/bin/time
if [[ ! -x $time_program ]]; then
  echo "GNU time is missing: apt-get install time" >&2
  exit 2
fi

limit_prefix=()
limit_way=none
limit_seconds=0
limits_setup() {
  local seconds=$1 mb=$2
  limit_seconds=$seconds
  limit_prefix=()
  limit_way=none
  if [[ $seconds != 0 ]]; then
    # Killed a little later if it ignores the first signal.
    limit_prefix+=(timeout -k 10 "$seconds")
  fi
  [[ $mb != 0 ]] || return 0
  # A cgroup limit counts what the tool really holds; where there is no
  # systemd to make a scope (a container, say), its address space is
  # limited instead, which also counts memory mapped and never touched.
  if systemd-run --scope --quiet -p MemoryMax=64M true >/dev/null 2>&1; then
    limit_prefix+=(systemd-run --scope --quiet -p "MemoryMax=${mb}M"
      -p MemorySwapMax=0 --)
    limit_way="cgroup, MemoryMax=${mb}M (systemd-run --scope)"
  elif command -v prlimit >/dev/null; then
    limit_prefix+=(prlimit "--as=$((mb * 1048576))" --)
    limit_way="address space, ${mb} MB (prlimit --as)"
  else
    echo "no way to limit memory: neither systemd-run nor prlimit works" >&2
    exit 2
  fi
}

limited_run() {
  local dir=$1 out=$2
  shift 3
  local figures start end
  set +e
  start=$EPOCHREALTIME
  (cd "$dir" && exec "$time_program" -o "$out.time" -f '%e %M' \
    "${limit_prefix[@]}" "$@" >"$out.out" 2>"$out.err")
  run_status=$?
  end=$EPOCHREALTIME
  set -e
  # GNU time puts a line about a failed status or a signal in front of
  # its figures. Its wall time is in hundredths of a second: the shell's
  # clock around the run gives microseconds (and a millisecond or two for
  # starting time and timeout), so that short runs have ratios too.
  figures=$(tail -1 "$out.time" 2>/dev/null || true)
  run_peak_kb=${figures#* }
  [[ $run_peak_kb =~ ^[0-9]+$ ]] || run_peak_kb=0
  run_wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  if [[ $run_status == 0 ]]; then
    run_how=ok
  elif [[ $limit_seconds != 0 ]] && { [[ $run_status == 124 ]] ||
    awk -v w="$run_wall" -v s="$limit_seconds" 'BEGIN { exit !(w >= s) }'; }; then
    # 124, or the KILL that follows when the first signal was not enough.
    run_how="timed out after $limit_seconds s"
  elif [[ $run_status -gt 128 ]]; then
    run_how="killed by signal $((run_status - 128))"
  else
    run_how="exit $run_status"
  fi
  local last
  last=$(tail -1 "$out.err" 2>/dev/null || true)
  [[ -n $last ]] && run_how+=": $last"
  return 0
}
