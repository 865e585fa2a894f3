// Cells per second of the cell moves, for one screen row (80 cells) and a whole screen
// image (2000 cells): the sizes raising a window hands them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "win/zmov.h"

namespace {

// Half the cells zero in each array, in an irregular pattern, so both outcomes of the
// test occur and a branch predictor cannot learn them.
std::vector<std::uint16_t> mixed(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint16_t> v(n);
  std::uint32_t x = seed;
  for (auto& c : v) {
    x = x * 1664525u + 1013904223u;
    c = (x >> 31) != 0 ? static_cast<std::uint16_t>(0x0700 | (x >> 8 & 0xFF)) : 0;
  }
  return v;
}

template <void (*move)(std::uint16_t*, const std::uint16_t*, std::uint16_t)>
void conditional_move(benchmark::State& state) {
  const auto cells = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint16_t> src = mixed(cells, 2);
  std::vector<std::uint16_t> dest = mixed(cells, 1);
  // After the first pass if0move finds fewer empty cells; the loops store every cell
  // whatever they find, so that does not change what a pass costs.
  for (auto _ : state) {
    move(dest.data(), src.data(), static_cast<std::uint16_t>(cells * 2));
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells));
}

void BM_if0move(benchmark::State& state) { conditional_move<if0move>(state); }
void BM_ifn0move(benchmark::State& state) { conditional_move<ifn0move>(state); }
BENCHMARK(BM_if0move)->Arg(80)->Arg(2000);
BENCHMARK(BM_ifn0move)->Arg(80)->Arg(2000);

void BM_strtoscrn(benchmark::State& state) {
  const auto cells = static_cast<std::size_t>(state.range(0));
  const std::string text(cells, 'W');
  std::vector<std::uint16_t> dest(cells);
  for (auto _ : state) {
    strtoscrn(dest.data(), text.c_str(), 0x1F, static_cast<std::uint16_t>(cells));
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells));
}
BENCHMARK(BM_strtoscrn)->Arg(80)->Arg(2000);

void BM_chartoscrn(benchmark::State& state) {
  const auto cells = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint16_t> dest(cells);
  for (auto _ : state) {
    chartoscrn(dest.data(), ' ', 0x1F, static_cast<std::uint16_t>(cells));
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells));
}
BENCHMARK(BM_chartoscrn)->Arg(80)->Arg(2000);

}  // namespace
