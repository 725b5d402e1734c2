# Parameter-file editing shared by the tests and the benchmarks. Source it.

# par_set IN OUT LINE=VALUE ... : copies a parameter file, replacing the value
# of the given 1-based lines and keeping each line's trailing remark.
par_set() {
  local in=$1 out=$2 spec="" kv
  shift 2
  for kv in "$@"; do spec+="$kv"$'\n'; done
  PAR_SETS="$spec" awk '
    BEGIN { n = split(ENVIRON["PAR_SETS"], a, "\n")
            for (i = 1; i <= n; i++) if (a[i] != "") { p = index(a[i], "="); v[substr(a[i], 1, p - 1)] = substr(a[i], p + 1) } }
    { if (NR in v) { r = ""; q = index($0, "/*"); if (q) r = "   " substr($0, q); print v[NR] r } else print }
  ' "$in" >"$out"
}
