#!/usr/bin/env bash
# bench/bdrate.py, the BD-rate of the quality benchmark, on curves whose
# answer is known in closed form:
#  - the same curve gives 0 %; every rate times 0.9 gives -10 %, times 1.25
#    +25 %, on PSNR and on SSIM, with 4 points (the cubic passes through them)
#    and with 6 (a least-squares fit);
#  - a curve that is log-linear in PSNR (rate x2 per 2 dB) moved up by 1 dB
#    shares only part of the anchor's range and needs 2^-0.5 - 1 = -29.29 %;
#  - BD-PSNR: the same curve gives 0 dB, every quality 0.5 dB higher +0.5;
#    on the log-linear curve (2 dB per doubling) every rate x1.2 and every
#    quality 10 dB lower give -10 - 2 log2(1.2) = -10.526 dB, although the
#    quality ranges are apart;
#  - curves without a shared quality range, with too few distinct points, or
#    whose quality does not rise with the rate, are an error with a message,
#    never a number;
#  - the report averages the sources' BD-rates, divides CPU times, and marks
#    an encoder whose curve is incomplete n/a without failing, and its
#    averages as taken over fewer sources.
. "$(dirname "$0")/lib.sh"
need python3
BD=$QUELL_SOURCE_DIR/bench/bdrate.py

# scale POINTS FACTOR [DQ]: multiplies every rate by FACTOR, adds DQ to the quality.
scale() {
  awk -v f="$2" -v dq="${3:-0}" 'BEGIN { RS = ","; ORS = "" }
    { split($1, p, ":"); printf "%s%.10g:%.10g", (NR > 1 ? "," : ""), p[1] * f, p[2] + dq }' <<<"$1"
}

psnr4="2000:33.1,4000:36.4,6000:38.0,9000:39.6"
psnr6="1500:31.0,2000:33.1,3000:34.9,4000:36.4,6000:38.0,9000:39.6"
ssim4="2000:0.931,4000:0.962,6000:0.974,9000:0.983"
loglin="1000:30,2000:32,4000:34,8000:36"

# name | metric | anchor | test | expected % | tolerance
cases=(
  "identical psnr|psnr|$psnr4|$psnr4|0|0.001"
  "rates x0.9 psnr|psnr|$psnr4|$(scale "$psnr4" 0.9)|-10|0.1"
  "rates x1.25 psnr|psnr|$psnr4|$(scale "$psnr4" 1.25)|25|0.1"
  "rates x0.9 psnr, 6 points|psnr|$psnr6|$(scale "$psnr6" 0.9)|-10|0.1"
  "identical ssim|ssim|$ssim4|$ssim4|0|0.001"
  "rates x0.9 ssim|ssim|$ssim4|$(scale "$ssim4" 0.9)|-10|0.1"
  "rates x1.25 ssim|ssim|$ssim4|$(scale "$ssim4" 1.25)|25|0.1"
  "1 dB better, partial overlap|psnr|$loglin|$(scale "$loglin" 1 1)|-29.289|0.01"
  "1 dB worse, partial overlap|psnr|$loglin|$(scale "$loglin" 1 -1)|41.421|0.01"
  "BD-PSNR identical|dpsnr|$psnr6|$psnr6|0|0.001"
  "BD-PSNR 0.5 dB better|dpsnr|$psnr4|$(scale "$psnr4" 1 0.5)|0.5|0.001"
  "BD-PSNR 10 dB worse, rates x1.2|dpsnr|$loglin|$(scale "$loglin" 1.2 -10)|-10.526|0.01"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name metric a b want tol <<<"$row"
  if got=$(python3 "$BD" pair "$a" "$b" --metric "$metric" 2>&1) &&
    awk -v g="$got" -v w="$want" -v t="$tol" 'BEGIN { d = g - w; exit !(g ~ /^[-+]?[0-9.]+$/ && d <= t && -d <= t) }'; then
    pass "$name: $got % (expected $want)"
  else
    fail "$name: got '$got', expected $want +- $tol"
  fi
done

# name | anchor | test | part of the message
errors=(
  "no shared PSNR range|$psnr4|$(scale "$psnr4" 1 10)|share no quality range"
  "touching ranges|$loglin|$(scale "$loglin" 1 6)|share no quality range"
  "three points|$psnr4|2000:33,4000:36,6000:38|at least 4 distinct points, it has 3"
  "quality falls at the top|$psnr4|2000:33,4000:36,6000:38,9000:37.5|test curve's quality does not rise with the rate (38 at 6000, 37.5 at 9000)"
  "anchor flat in the middle|2000:33,4000:36,6000:36,9000:38|$psnr4|anchor curve's quality does not rise"
  "a repeated point|$psnr4|2000:33,4000:36,5000:38,5000:38|at least 4 distinct points, it has 3"
  "bad point|$psnr4|2000:33,4000,6000:38,9000:39|bad point"
)
for row in "${errors[@]}"; do
  IFS='|' read -r name a b msg <<<"$row"
  if out=$(python3 "$BD" pair "$a" "$b" 2>&1); then
    fail "$name: accepted, printed '$out'"
  elif grep -q "$msg" <<<"$out"; then
    pass "$name: refused ($out)"
  else
    fail "$name: refused without '$msg': $out"
  fi
done

# Report: source s1 has the test encoder at 0.9 times the anchor's rates
# (-10 %), s2 at 1.1 times (+10 %), so the average is 0; its CPU time is 2
# and 8 times the base's, geometric mean 4 (BD-PSNR, the third column, is
# checked on its own above). The encoder "broken" lost one encode in s2 and
# has values in s1 only. In s3 the anchor has no measurements at all.
tab=$'\t'
{
  for s in s1 s2; do
    f=0.9
    [ $s = s2 ] && f=1.1
    i=0
    for p in 2000:33.1:0.931 4000:36.4:0.962 6000:38.0:0.974 9000:39.6:0.983; do
      IFS=: read -r r q ss <<<"$p"
      i=$((i + 1))
      c=1
      [ $s = s2 ] && c=4
      echo "$s${tab}ffmpeg-hq${tab}$i${tab}$r${tab}$q${tab}$ss${tab}1.5"
      echo "$s${tab}ffmpeg${tab}$i${tab}$r${tab}$q${tab}$ss${tab}0.5"
      echo "$s${tab}test${tab}$i${tab}$(awk -v r="$r" -v f="$f" 'BEGIN { print r * f }')${tab}$q${tab}$ss${tab}$c"
      if [ $s = s2 ] && [ $i = 3 ]; then
        echo "$s${tab}broken${tab}$i${tab}-${tab}-${tab}-${tab}-"
      else
        echo "$s${tab}broken${tab}$i${tab}$r${tab}$q${tab}$ss${tab}0.5"
      fi
    done
  done
  # s3: the anchor failed everywhere
  for i in 1 2 3 4; do
    echo "s3${tab}ffmpeg-hq${tab}$i${tab}-${tab}-${tab}-${tab}-"
    echo "s3${tab}test${tab}$i${tab}$((i * 1000))${tab}3$i${tab}0.9$i${tab}1"
  done
} >"$T/results.tsv"
if out=$(python3 "$BD" report "$T/results.tsv" 2>&1); then
  # row SOURCE ENCODER : the summary line (the one after the BD-rate heading)
  row() { awk -v s="$1" -v e="$2" '/^BD-rate against/ { b = 1 } b && $1 == s && $2 == e { $1 = $2 = ""; print substr($0, 3) }' <<<"$out"; }
  # name | source | encoder | expected fields (PSNR %, SSIM %, CPU x)
  checks=(
    "s1 test|s1|test|-10.00 -10.00 2.00"
    "s2 test|s2|test|+10.00 +10.00 8.00"
    "average test, s3 left out|average|test|+0.00* +0.00* 4.00*"
    "anchor against itself|s1|ffmpeg-hq|+0.00 +0.00 3.00"
    "incomplete curve|s2|broken|- - -"
    "no anchor|s3|test|- - -"
    "average over the complete curves|average|broken|+0.00* +0.00* 1.00*"
  )
  for c in "${checks[@]}"; do
    IFS='|' read -r name s e want <<<"$c"
    got=$(row "$s" "$e" | awk '{ print $1, $2, $4 }')
    [ "$got" = "$want" ] && pass "report $name: $got" || fail "report $name: '$got', expected '$want'"
  done
  grep -q '^s2 *test *4 *9900.0 *39.600 *0.98300 *4.00$' <<<"$out" &&
    pass "report table row" || fail "report table: no row 's2 test 4 9900.0 39.600 0.98300 4.00' in: $out"
  grep -q '^n/a: s2 broken psnr: a curve needs at least 4 distinct points, it has 3' <<<"$out" &&
    pass "report names the incomplete curve" || fail "report: no n/a line for s2 broken in: $out"
  grep -q '^n/a: s3 test ssim: the anchor curve has no points' <<<"$out" &&
    pass "report names the missing anchor" || fail "report: no n/a line for s3 test in: $out"
else
  fail "report failed: $out"
fi
printf 's1\tx\t1\t2000\t33\n' >"$T/short.tsv"
if out=$(python3 "$BD" report "$T/short.tsv" 2>&1); then
  fail "report accepted a line of 5 fields: $out"
else
  grep -q 'expected 7 fields' <<<"$out" && pass "report refuses a short line" || fail "report short line: $out"
fi
finish
