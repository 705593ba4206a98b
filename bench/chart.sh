#!/usr/bin/env bash
# Draws, from the tables that sequence-lister-bench printed, the listing's time at n = 30 as a
# ratio to its fill floor, for every maximum, one line a table, as an SVG (Debian: gnuplot-nox):
#
#   bench/chart.sh OUT.svg 'LABEL=TABLE' ['LABEL=TABLE' ...]
#   bench/chart.sh doc/performance.svg 'Linux=linux.txt' 'Windows, under Wine=windows.txt'
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: bench/chart.sh OUT.svg LABEL=TABLE [LABEL=TABLE ...]" >&2
    exit 2
fi
out=$1
shift
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

plots=()
for given in "$@"; do
    label=${given%%=*}
    table=${given#*=}
    file=$data/${#plots[@]}.dat
    # The engine's rows at n = 30: the maximum, then the ratio to the fill floor.
    awk '$1 == "engine" && $2 == 30 { print $3, $8 }' "$table" >"$file"
    [ -s "$file" ] || { echo "chart.sh: $table holds no engine rows at n = 30" >&2; exit 1; }
    plots+=("'$file' using 1:2 with linespoints pointtype 7 title '$label'")
done

gnuplot <<PLOT
set terminal svg size 720,400 font 'sans,13' background rgb 'white'
set output '$out'
set title 'n = 30 into the null device: time as a ratio to the fill floor (1 is the floor; lower is faster)'
set xlabel 'maximum imbalance'
set ylabel 'time / fill floor'
set xrange [2:31]
set xtics 3,3,30
set yrange [0:*]
set grid ytics
set key top right
plot $(IFS=,; echo "${plots[*]}")
PLOT
