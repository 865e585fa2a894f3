// Raising a full-screen window from beneath four overlapping windows, against copying
// its 4000-byte image once with memcpy: what the closing sequence pays per window.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/console/conio.h"
#include "win/window.h"

namespace {

constexpr int image_bytes = con::screen_cols * con::screen_rows * 2;

// Interiors of four windows that overlap the full-screen one and each other, of the
// sizes the program's prompt, overwrite, transfer and message windows have.
struct interior {
  std::uint8_t left, top, right, bottom;
};
constexpr interior four[4] = {{5, 3, 50, 12}, {30, 8, 75, 18}, {10, 14, 60, 22}, {20, 6, 65, 20}};

void fresh_screen() {
  con::use_no_terminal();
  while (windowchain != nullptr) deletewindow(windowchain);
  con::window(1, 1, 80, 25);
  con::textattr(0x1E);
  con::clrscr();
}

windowtype* open_with_text(const interior& r, std::uint8_t attr) {
  windowtype* w = makewindow(r.left, r.top, r.right, r.bottom, attr, 2, " Window ");
  con::cprintf("Some text inside the window, long enough to wrap onto a second row.");
  return w;
}

// Each round times one raise of the full-screen window, then raises the four others in
// their order, which puts the full-screen window back at the bottom with every saved
// image as before; only the first raise is counted.
void BM_shiftwindow_full_screen_under_four(benchmark::State& state) {
  fresh_screen();
  windowtype* bottom = open_with_text({2, 2, 79, 24}, 0x70);
  windowtype* above[4];
  for (int i = 0; i < 4; ++i) above[i] = open_with_text(four[i], static_cast<std::uint8_t>(0x71 + i));

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int result = shiftwindow(bottom);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (result != 0) {
      state.SkipWithError("shiftwindow failed");
      break;
    }
    for (windowtype* w : above) shiftwindow(w);
  }
  if (bottom->next != nullptr || windowchain != above[3]) state.SkipWithError("stack not restored");
  state.SetItemsProcessed(state.iterations());
  fresh_screen();
}
BENCHMARK(BM_shiftwindow_full_screen_under_four)->UseManualTime();

// Five full-screen windows: raising the bottom one leaves the next one at the bottom
// beneath four, so every raise is the same work and none is left out of the timing.
// Every cell of the raised window is covered by all four, the most the walk can move.
void BM_shiftwindow_full_screen_under_four_full_screen(benchmark::State& state) {
  fresh_screen();
  windowtype* w[5];
  for (int i = 0; i < 5; ++i) w[i] = open_with_text({2, 2, 79, 24}, static_cast<std::uint8_t>(0x70 + i));
  int next_bottom = 0;
  for (auto _ : state) {
    if (shiftwindow(w[next_bottom]) != 0) {
      state.SkipWithError("shiftwindow failed");
      break;
    }
    next_bottom = (next_bottom + 1) % 5;
  }
  state.SetItemsProcessed(state.iterations());
  fresh_screen();
}
BENCHMARK(BM_shiftwindow_full_screen_under_four_full_screen);

// The yardstick: copying a full-screen window's image once.
void BM_memcpy_window_image(benchmark::State& state) {
  static con::cell src[image_bytes / 2], dest[image_bytes / 2];
  for (int i = 0; i < image_bytes / 2; ++i) src[i] = static_cast<con::cell>(0x0700 | (i & 0xFF));
  for (auto _ : state) {
    benchmark::DoNotOptimize(src);
    std::memcpy(dest, src, image_bytes);
    benchmark::DoNotOptimize(dest);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * image_bytes);
}
BENCHMARK(BM_memcpy_window_image);

}  // namespace
