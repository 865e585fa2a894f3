# Helpers of bench/run and bench/media: clocks, medians and ratios. Sourced.

# Wall time in microseconds, read from bash's clock without a fork.
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
best() { printf '%s\n' "$@" | sort -n | head -1; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
calc() { awk "BEGIN {printf \"%.${2:-2}f\", $1}"; }
# The value of key=value in a line of such pairs.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
# Median over the rounds of one round's ratio num[i] / den[i] (names of two arrays):
# slow changes of the machine's load cancel.
paired() {
  local -n num=$1 den=$2
  local i q=()
  for i in "${!num[@]}"; do q+=($(calc "${num[i]} / ${den[i]}" 4)); done
  calc "$(median "${q[@]}")"
}
# Calls of one system call (or "total") in a strace -c summary.
calls() { awk -v s="$2" '$NF == s {print $4; f = 1} END {if (!f) print 0}' "$1"; }
