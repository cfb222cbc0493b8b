# Shell helpers shared by the benchmark scripts; sourced, not run.
#   root=...; build=...; source "$root/bench/common.sh"
#   bench_build TARGET...   configures build-bench/ (Release) and builds them
#   calc EXPRESSION         awk arithmetic, six decimals
#   median VALUE...         the middle value (the lower one of an even count)

bench_build() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREX_SANITIZE=OFF \
    -DREX_BENCH=ON >/dev/null
  ninja -C "$build" "$@" >/dev/null
}

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
