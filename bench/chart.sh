#!/usr/bin/env bash
# Draws, from the tables that sequence-lister-bench printed, the listing's time as a ratio to its
# fill floor, as an SVG (Debian: gnuplot-nox): at n = 30 for every maximum, one line a table; or,
# with --by-size, at every n from 12 to 30 for max n, 10 and 5, three lines a table.
#
#   bench/chart.sh [--by-size] OUT.svg 'LABEL=TABLE' ['LABEL=TABLE' ...]
#   bench/chart.sh doc/performance.svg 'Linux=linux.txt' 'Windows, under Wine=windows.txt'
#   bench/chart.sh --by-size doc/performance-by-size.svg 'Linux=linux.txt' 'Windows, under Wine=windows.txt'
set -euo pipefail
by_size=false
if [ "${1:-}" = --by-size ]; then
    by_size=true
    shift
fi
if [ $# -lt 2 ]; then
    echo "usage: bench/chart.sh [--by-size] OUT.svg LABEL=TABLE [LABEL=TABLE ...]" >&2
    exit 2
fi
out=$1
shift
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

plots=()
# Adds a line of the rows that the awk condition picks, as x and the ratio to the fill floor.
add_line() {
    local table=$1 title=$2 condition=$3 x=$4 file=$data/${#plots[@]}.dat
    awk "$condition { print $x, \$8 }" "$table" >"$file"
    [ -s "$file" ] || { echo "chart.sh: $table holds no rows for '$title'" >&2; exit 1; }
    plots+=("'$file' using 1:2 with linespoints pointtype 7 title '$title'")
}

for given in "$@"; do
    label=${given%%=*}
    table=${given#*=}
    if [ "$by_size" = true ]; then
        add_line "$table" "$label, max n" '$1 == "size" && $3 == $2' '$2'
        add_line "$table" "$label, max 10" '$1 == "size" && $3 == 10' '$2'
        add_line "$table" "$label, max 5" '$1 == "size" && $3 == 5' '$2'
    else
        add_line "$table" "$label" '$1 == "engine" && $2 == 30' '$3'
    fi
done

# By size the ratios run from about 1 to more than 10, so the axis is logarithmic.
if [ "$by_size" = true ]; then
    title='Each n into the null device, its plan included: time as a ratio to the fill floor'
    axis="set xlabel 'n'; set xrange [11:31]; set xtics 12,2,30"
    axis+="; set logscale y; set yrange [0.5:64]; set ytics (0.5, 1, 2, 4, 8, 16)"
else
    title='n = 30 into the null device: time as a ratio to the fill floor (1 is the floor; lower is faster)'
    axis="set xlabel 'maximum imbalance'; set xrange [2:31]; set xtics 3,3,30; set yrange [0:*]"
fi
gnuplot <<PLOT
set terminal svg size 720,400 font 'sans,13' background rgb 'white'
set output '$out'
set title '$title'
$axis
set ylabel 'time / fill floor'
set grid ytics
set key top right
plot $(IFS=,; echo "${plots[*]}")
PLOT
