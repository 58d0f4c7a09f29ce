#!/usr/bin/env bash
# Listen by numbers: renders every MIDI file named on standard input with
# RENDER_MIDI and OPTIONS, and sums up how the renderings follow the files
# (tools/listen_report.cpp): the median correlation of loudness with the
# notes held, the median share of held time that is silent, the files that
# end while still sounding above -40 dBFS, the files and samples clipped,
# and the share of the drum notes heard (the drum hits --instruments says it
# played, of the channel-10 note-ons).
#
#   find DIR -name '*.mid' | tools/listen_by_numbers.sh RENDER_MIDI LISTEN_REPORT [OPTIONS...]
set -euo pipefail
render_midi=$1
listen_report=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while IFS= read -r file; do
  if ! "$render_midi" "$@" "$file" >"$work/out.raw" 2>"$work/err"; then
    echo "refused $file" >>"$work/refused"
    continue
  fi
  line=$("$listen_report" "$file" <"$work/out.raw")
  clipped=$(sed -n 's/^render_midi: \([0-9]*\) samples\{0,1\} clipped.*/\1/p' "$work/err")
  hits=$(sed -n 's/.*; \([0-9]*\) drum hits\{0,1\} on .*/\1/p' "$work/err")
  echo "$line ${clipped:-0} ${hits:-0} $(stat -c %s "$work/out.raw")" >>"$work/lines"
done
refused=0
if [ -f "$work/refused" ]; then refused=$(wc -l <"$work/refused"); fi
median() {  # median COLUMN: of the lines' column
  sort -k"$1" -g "$work/lines" | awk -v c="$1" '{ v[NR] = $c } END { print (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }'
}
awk -v refused="$refused" -v corr="$(median 2)" -v silent="$(median 3)" '
  { n++; if ($4 > -40) loud++; drums += $5; clipped += $(NF-2); if ($(NF-2) > 0) clipping++;
    hits += $(NF-1); samples += $NF }
  END {
    printf "files played %d, refused %d\n", n, refused
    printf "median correlation of loudness with notes held: %.2f\n", corr
    printf "median share of held time below -40 dBFS: %.1f%%\n", 100 * silent
    printf "files ending above -40 dBFS: %d\n", loud
    printf "files clipping: %d; samples clipped: %d of %d (%.4f%%)\n", clipping, clipped, samples, 100 * clipped / samples
    printf "drum notes heard: %d of %d (%.1f%%)\n", hits, drums, (drums > 0 ? 100 * hits / drums : 0)
  }' "$work/lines"
