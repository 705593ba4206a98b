#!/usr/bin/env bash
# Times the program into a pipe against the write floor of the same bytes through a pipe of the
# size that the program asks for, writer and reader pinned to two processors as a shell places a
# pipeline, PAIRS each way round (program first, then floor first), and prints for each row the
# median of the ratios program / floor with their range; and the same floor through a pipe left as
# the system makes it (64 KiB on Linux), for comparison. Both sides are exec'd by a shell of their
# own, the program with its input from a file.
#
#   bench/pipe.sh [-p PAIRS] [-r 'READER'] [-c WRITER_CPU,READER_CPU] PROGRAM BENCH [N:MAX...]
#   bench/pipe.sh build/sequence-lister build-bench/bench/sequence-lister-bench
#   bench/pipe.sh -r cat -p 5 build/sequence-lister build-bench/bench/sequence-lister-bench 30:10
#
# PAIRS is 3, READER 'wc -c' (its output is thrown away), the processors 1 and 2, and the rows
# 28:28, 30:10, 30:5 and 24:7, unless given. Linux only: taskset(1) pins the processes.
set -euo pipefail
pairs=3
reader='wc -c'
cpus=1,2
while getopts p:r:c: option; do
    case $option in
        p) pairs=$OPTARG ;;
        r) reader=$OPTARG ;;
        c) cpus=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    echo "usage: bench/pipe.sh [-p PAIRS] [-r 'READER'] [-c WRITER_CPU,READER_CPU] PROGRAM BENCH [N:MAX...]" >&2
    exit 2
fi
program=$(realpath "$1")
bench=$(realpath "$2")
shift 2
[ $# -gt 0 ] || set -- 28:28 30:10 30:5 24:7
writer_cpu=${cpus%,*}
reader_cpu=${cpus#*,}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seconds that a pipeline takes, from a shell pinned to the writer's processor.
seconds() {
    local start=$EPOCHREALTIME
    taskset -c "$writer_cpu" sh -c "$1 | taskset -c $reader_cpu $reader >/dev/null"
    echo "$start $EPOCHREALTIME" | awk '{ printf "%.4f", $2 - $1 }'
}

# The median and the range of the ratios a / b, from lines "a b".
ratios() {
    awk '{ print $1 / $2 }' | sort -g | awk '
        { r[NR] = $1 }
        END { m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
              printf "%.3f (%.3f to %.3f)", m, r[1], r[NR] }'
}

printf 'into "%s", writer on processor %s, reader on %s, %d pairs each way round\n' \
    "$reader" "$writer_cpu" "$reader_cpu" "$pairs"
printf '%3s %4s %11s %9s  %-26s %s\n' n max lines asked 'program / floor, asked' \
    'program / floor, as made'
for row in "$@"; do
    n=${row%:*}
    max=${row#*:}
    printf '%s %s\n' "$n" "$max" >"$work/in"
    lines=$("$program" <"$work/in" | awk '/^[0-9]+ sequences$/ { print $1 }')
    width=$((n + 1))
    bytes=$("$bench" write-floor "$lines" "$width" asked | wc -c)
    if [ "$bytes" -ne $((lines * width)) ]; then
        echo "bench/pipe.sh: the floor of $row wrote $bytes bytes, not $((lines * width))" >&2
        exit 1
    fi
    asked=$("$bench" plan "$n" "$max" | sed -n 's/.*asks for one of \([0-9]*\) KiB.*/\1 KiB/p')
    program_run="exec $program <$work/in"
    floor_run="exec $bench write-floor $lines $width asked"
    made_run="exec $bench write-floor $lines $width"
    : >"$work/asked"
    : >"$work/made"
    for ((i = 0; i < pairs; ++i)); do
        a=$(seconds "$program_run"); b=$(seconds "$floor_run"); echo "$a $b" >>"$work/asked"
        b=$(seconds "$floor_run"); a=$(seconds "$program_run"); echo "$a $b" >>"$work/asked"
        a=$(seconds "$program_run"); b=$(seconds "$made_run"); echo "$a $b" >>"$work/made"
        b=$(seconds "$made_run"); a=$(seconds "$program_run"); echo "$a $b" >>"$work/made"
    done
    printf '%3d %4d %11d %9s  %-26s %s\n' "$n" "$max" "$lines" "$asked" \
        "$(ratios <"$work/asked")" "$(ratios <"$work/made")"
done
