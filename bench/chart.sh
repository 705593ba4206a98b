#!/usr/bin/env bash
# Draws, from the tables that sequence-lister-bench printed, the listing's time as a ratio to its
# fill floor, as an SVG (Debian: gnuplot-nox): at n = 30 for every maximum, one line a table; with
# --by-n, at every n from 20 to 30, the worst of every maximum from 3 to n and max 7, two lines a
# table; or, with --by-size, the whole listing at every n from 12 to 30 for max n, 10 and 5, three
# lines a table; or, with --pairs, the whole program timed as a process against its floor, from
# lines of "N MAX RATIO", at every n given, the worst of every maximum and max n, 10 and 5.
#
#   bench/chart.sh [--by-n | --by-size | --pairs] OUT.svg 'LABEL=TABLE' ['LABEL=TABLE' ...]
#   bench/chart.sh doc/performance.svg 'Linux=linux.txt' 'Windows, under Wine=windows.txt'
#   bench/chart.sh --by-n doc/performance-by-n.svg 'Linux=linux.txt' 'Windows, under Wine=windows.txt'
#   bench/chart.sh --by-size doc/performance-by-size.svg 'Linux=linux.txt' 'Windows, under Wine=windows.txt'
#   bench/chart.sh --pairs doc/performance-whole.svg 'Linux=linux-pairs.txt'
set -euo pipefail
by=max
case "${1:-}" in
    --by-n) by=n; shift ;;
    --by-size) by=size; shift ;;
    --pairs) by=pairs; shift ;;
esac
if [ $# -lt 2 ]; then
    echo "usage: bench/chart.sh [--by-n | --by-size | --pairs] OUT.svg LABEL=TABLE [LABEL=TABLE ...]" >&2
    exit 2
fi
out=$1
shift
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

plots=()
# Adds a line of the rows that the awk condition picks, as x and the ratio to the fill floor, the
# ratio being in column ratio (8 unless given); with worst, the largest ratio of the rows at each x.
add_line() {
    local table=$1 title=$2 condition=$3 x=$4 worst=${5:-} ratio=${6:-8} file=$data/${#plots[@]}.dat
    if [ "$worst" = worst ]; then
        awk "$condition { if (!(($x) in w) || \$$ratio > w[$x]) w[$x] = \$$ratio } END { for (k in w) print k, w[k] }" \
            "$table" | sort -n >"$file"
    else
        awk "$condition { print $x, \$$ratio }" "$table" >"$file"
    fi
    [ -s "$file" ] || { echo "chart.sh: $table holds no rows for '$title'" >&2; exit 1; }
    plots+=("'$file' using 1:2 with linespoints pointtype 7 title '$title'")
}

for given in "$@"; do
    label=${given%%=*}
    table=${given#*=}
    case $by in
        size)
            add_line "$table" "$label, max n" '$1 == "size" && $3 == $2' '$2'
            add_line "$table" "$label, max 10" '$1 == "size" && $3 == 10' '$2'
            add_line "$table" "$label, max 5" '$1 == "size" && $3 == 5' '$2'
            ;;
        n)
            add_line "$table" "$label, worst maximum" '$1 == "engine"' '$2' worst
            add_line "$table" "$label, max 7" '$1 == "engine" && $3 == 7' '$2'
            ;;
        pairs)
            add_line "$table" "$label, worst maximum" 'NF == 3' '$1' worst 3
            add_line "$table" "$label, max n" '$2 == $1' '$1' '' 3
            add_line "$table" "$label, max 10" '$2 == 10' '$1' '' 3
            add_line "$table" "$label, max 5" '$2 == 5' '$1' '' 3
            ;;
        max) add_line "$table" "$label" '$1 == "engine" && $2 == 30' '$3' ;;
    esac
done

# By size the ratios run from about 1 to more than 10, so the axis is logarithmic.
if [ "$by" = size ]; then
    title='Each n into the null device, its plan included: time as a ratio to the fill floor'
    axis="set xlabel 'n'; set xrange [11:31]; set xtics 12,2,30"
    axis+="; set logscale y; set yrange [0.5:64]; set ytics (0.5, 1, 2, 4, 8, 16)"
elif [ "$by" = pairs ]; then
    title='The whole program into the null device: time as a ratio to the fill floor, paired runs'
    axis="set xlabel 'n'; set xrange [19:31]; set xtics 20,2,30; set yrange [0:1.5]; set key bottom right font ',10' spacing 0.8"
elif [ "$by" = n ]; then
    title='n = 20 to 30 into the null device, maxima 3 to n: time as a ratio to the fill floor'
    axis="set xlabel 'n'; set xrange [19:31]; set xtics 20,1,30; set yrange [0:*]"
else
    title='n = 30 into the null device: time as a ratio to the fill floor (1 is the floor; lower is faster)'
    axis="set xlabel 'maximum imbalance'; set xrange [2:31]; set xtics 3,3,30; set yrange [0:*]"
fi
gnuplot <<PLOT
set terminal svg size 720,400 font 'sans,13' background rgb 'white'
set output '$out'
set title '$title'
set ylabel 'time / fill floor'
set grid ytics
set key top right
$axis
plot $(IFS=,; echo "${plots[*]}")
PLOT
