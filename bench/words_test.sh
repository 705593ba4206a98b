#!/bin/sh
# The benchmark's command line, as a maintainer meets it: usage on no words and on --help, and
# every word that it cannot use refused with status 2 and the word named; check's records read
# back by refit, and a line that is no record refused with its number.
#
#   bench/words_test.sh BENCH
set -u
bench=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0

# expect STATUS PATTERN WORDS...: the status, and standard error matching the pattern.
expect() {
    status=$1 pattern=$2
    shift 2
    "$bench" "$@" >out.txt 2>err.txt
    got=$?
    if [ "$got" -ne "$status" ] || ! grep -q -e "$pattern" err.txt out.txt; then
        echo "FAILED: $* gave status $got, expected $status and \"$pattern\":" >&2
        cat err.txt >&2
        failed=1
    fi
}

printf 'piece_ps=12000\nrewrite=3\n' >unknown.txt
printf '# only a comment\n\n' >empty.txt
printf 'piece_ps=9000\n' >piece.txt

expect 2 'usage: sequence-lister-bench MODE'
expect 0 'usage: sequence-lister-bench MODE' --help
expect 2 'x: --help takes nothing more' --help x
expect 2 'bogus: is no mode' bogus
expect 2 'x: table takes RUNS and CALL_NS alone' table x
expect 2 '0: RUNS is a whole number from 1 to 1000' table 0
expect 2 'FIGURES: piece_ps is given twice' plan 30 10 piece_ps=1 piece_ps=2
expect 2 'FIGURES: piece_ps is given twice' plan 30 10 piece.txt piece_ps=2
expect 2 '1: is a number where none is taken' plan 30 10 262144 1
expect 2 '15:3: is a row N:MAX' plan 30 10 15:3
expect 2 '\-5: is no figure file' plan 30 10 -5
expect 2 '31: N is a whole number from 1 to 30' plan 31 10
expect 2 '11: MAX is a whole number from 1 to 10' plan 10 11
expect 2 'plan: takes MAX here' plan 10
expect 2 'unknown.txt: "rewrite" is no figure' moved unknown.txt
expect 2 'empty.txt: names no figure' moved empty.txt
expect 2 'moved: takes one or more FIGURES' moved
expect 2 '4: is a number where none is taken' moved 3 4 piece_ps=24000
expect 2 '0: PAIRS is a whole number from 1 to 100' moved 0 piece_ps=24000
expect 2 'moved: takes one or more FIGURES' moved 1 12:5
expect 2 '12:5: is a row N:MAX' moved 12:5 piece_ps=24000
expect 2 'own 17 1: is no plan to be had' force 30 10 own 17 1
expect 2 'middle: is no layout' force 30 10 middle 7 1
expect 2 '9: takes N MAX shared|own ENDING COPIES' force 30 10 own 7 1 9
expect 2 '500: is a number where none is taken' check 3 1 12:5 500
expect 2 '12:13: MAX of N:MAX is a whole number from 1 to 12' check 1 12:13
expect 2 'piece_ps=3: fit takes' fit 1 12:5 piece_ps=3
expect 2 'refit: takes TIMES' refit
expect 2 'nowhere.txt: cannot be read' refit nowhere.txt
expect 2 'per-digit: takes N MAX' per-digit 3
expect 2 'fill-floor: takes LINES WIDTH' fill-floor 10
expect 2 '33: WIDTH is a whole number' fill-floor 10 33
expect 0 '' plan 12 5 262144 piece.txt call_ps=1

# Plans moved, timed against those that they replace; figures that move none, none timed.
expect 0 '^# 1 of 1 rows move; the worst [0-9.]* (n=12 max=5)' moved 1 12:5 prefix_ps=1000000000000
grep -q '^# n=12 max=5: .* -> .*: [0-9.]*$' out.txt || { echo "FAILED: moved timed no row" >&2; failed=1; }
expect 0 '^# 0 of 2 rows move$' moved 1 12:5 13:4 piece_ps=12000

# The records of a check, read back.
"$bench" check 1 0 12:5 >check.txt || failed=1
grep -q '^timed	12	5	' check.txt || { echo "FAILED: check printed no record timed" >&2; failed=1; }
expect 0 'figures fitted here' refit check.txt
grep -q '^write_ps=' out.txt && { echo "FAILED: refit printed write_ps unasked" >&2; failed=1; }
expect 0 '^write_ps=' refit check.txt --with-write
printf 'n=12 max=5: own 7 1\n' >>check.txt
expect 2 "check.txt:$(wc -l <check.txt): is no record of check's" refit check.txt
sed '$d' check.txt | sed 's/^\(timed	12	5	[a-z]*	\)[0-9]*/\199/' >ending.txt
expect 2 "ending.txt:[0-9]*: ENDING is a whole number from 0 to 12" refit ending.txt
exit $failed
