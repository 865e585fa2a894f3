// Throughput of CopyFile against the floor it has to reach: a plain loop of read and
// write of 32000-byte blocks, on the same files in the same process.
//
// Headless by default. With --on-pty the screen is drawn into a pseudo-terminal (standard
// input and output, 80 x 25) whose other side a thread reads as fast as it is written, as
// a terminal would; the console reports then go to standard error.
//
// The source is BRAVEL_BENCH_BYTES bytes (default 1 GiB) in BRAVEL_BENCH_DIR (default
// /dev/shm/bravel-bench, a tmpfs, so that the disk does not hide what the program costs);
// it is made when missing. Both copies write into a destination removed beforehand, so
// each pays for the same fresh pages.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "app/bravel.h"
#include "platform/console/conio.h"

namespace {

constexpr unsigned block = 32000;

bool on_pty = false;
// What the terminal side has read: bytes, and reads that returned some (frames, while
// frames are small and apart).
std::atomic<long long> tty_bytes{0}, tty_reads{0};

std::string bench_dir() {
  const char* d = std::getenv("BRAVEL_BENCH_DIR");
  return d != nullptr && d[0] != '\0' ? d : "/dev/shm/bravel-bench";
}

long long bench_bytes() {
  const char* b = std::getenv("BRAVEL_BENCH_BYTES");
  return b != nullptr && b[0] != '\0' ? std::atoll(b) : 1LL << 30;
}

struct files {
  std::string src_dir, dst_dir, src, dst;
  long long bytes;
};

[[noreturn]] void die(const char* what, const std::string& path) {
  std::perror((std::string(what) + " " + path).c_str());
  std::exit(1);
}

// Pseudo-random contents: nothing in the path may take a shortcut over zero pages.
void make_source(const std::string& path, long long bytes) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size == bytes) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("create", path);
  static char chunk[1 << 20];
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (long long left = bytes; left > 0;) {
    for (std::size_t i = 0; i < sizeof chunk; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(chunk + i, &x, 8);
    }
    const auto n = static_cast<std::size_t>(left < static_cast<long long>(sizeof chunk) ? left : sizeof chunk);
    if (::write(fd, chunk, n) != static_cast<ssize_t>(n)) die("write", path);
    left -= static_cast<long long>(n);
  }
  ::close(fd);
}

const files& setup() {
  static files f = [] {
    files r;
    const std::string dir = bench_dir();
    r.src_dir = dir + "/src";
    r.dst_dir = dir + "/dst";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(r.src_dir.c_str(), 0755);
    ::mkdir(r.dst_dir.c_str(), 0755);
    r.src = r.src_dir + "/IN.BIN";
    r.dst = r.dst_dir + "/OUT.BIN";
    r.bytes = bench_bytes();
    make_source(r.src, r.bytes);
    // S: is the remote side, D: the local one.
    ::setenv("BRAVEL_DRIVE_S", r.src_dir.c_str(), 1);
    ::setenv("BRAVEL_DRIVE_D", r.dst_dir.c_str(), 1);
    if (!on_pty) con::use_no_terminal();
    return r;
  }();
  return f;
}

void check_copy(benchmark::State& state, const files& f) {
  struct stat st;
  if (::stat(f.dst.c_str(), &st) != 0 || st.st_size != f.bytes) state.SkipWithError("short copy");
}

void BM_CopyFile(benchmark::State& state) {
  const files& f = setup();
  long long frames = 0, bytes = 0;
  std::chrono::steady_clock::duration copying{};
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(f.dst.c_str());
    char src[] = "S:\\IN.BIN";
    state.ResumeTiming();
    const long long reads0 = tty_reads, bytes0 = tty_bytes;
    const auto start = std::chrono::steady_clock::now();
    CopyFile(src, "D:\\OUT.BIN");
    copying += std::chrono::steady_clock::now() - start;
    frames += tty_reads - reads0;
    bytes += tty_bytes - bytes0;
    state.PauseTiming();
    // The transfer window stays open after the copy, as in the program; taking it away
    // keeps the stack as it was for the next round.
    deletewindow(window_no[3]);
    window_no[3] = nullptr;
    state.ResumeTiming();
  }
  check_copy(state, f);
  state.SetBytesProcessed(state.iterations() * f.bytes);
  if (on_pty) {
    state.counters["tty_frames_per_s"] = static_cast<double>(frames) / std::chrono::duration<double>(copying).count();
    state.counters["tty_bytes_per_copy"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  }
}

// The floor: what any program copying in blocks of this size has to do, with a buffer
// from the heap like CopyFile's.
void BM_plain_read_write(benchmark::State& state) {
  const files& f = setup();
  char* buffer = static_cast<char*>(std::calloc(block + 1, 1));
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(f.dst.c_str());
    state.ResumeTiming();
    const int in = ::open(f.src.c_str(), O_RDONLY);
    const int out = ::open(f.dst.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
      state.SkipWithError("open");
      break;
    }
    ssize_t n;
    while ((n = ::read(in, buffer, block)) > 0) {
      if (::write(out, buffer, static_cast<std::size_t>(n)) != n) {
        state.SkipWithError("write");
        break;
      }
    }
    ::close(out);
    ::close(in);
  }
  std::free(buffer);
  check_copy(state, f);
  state.SetBytesProcessed(state.iterations() * f.bytes);
}

// What CopyFile adds to each block besides its read and write: the running count
// redrawn into the screen model, in a window of the transfer window's width.
void BM_progress_row(benchmark::State& state) {
  setup();
  windowtype* w = makewindow(20, 16, 60, 18, 0x79, 2, " Transferring file ");
  unsigned long numxferred = 0;
  for (auto _ : state) {
    numxferred += block;
    con::gotoxy(6, 3);
    con::textattr(0x7F);
    con::cprintf("Bytes transferred = ");
    con::textattr(0x70);
    con::cprintf("%ld", static_cast<long>(numxferred));
  }
  deletewindow(w);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_progress_row);

BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_read_write)->Unit(benchmark::kMillisecond)->UseRealTime();

// Standard input and output become an 80 x 25 pseudo-terminal before the console first
// looks at them, so the program draws on it as on a user's terminal.
void start_pty() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) die("posix_openpt", "");
  const char* name = ::ptsname(master);
  const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) die("open", name != nullptr ? name : "pty");
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ::ioctl(slave, TIOCSWINSZ, &ws);
  ::dup2(slave, STDIN_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  ::close(slave);
  std::thread([master] {
    static char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        tty_bytes += n;
        ++tty_reads;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }).detach();
}

}  // namespace

// A main of its own: the terminal is chosen before any benchmark runs.
int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--on-pty") == 0) {
      on_pty = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (on_pty) {
    start_pty();
    benchmark::ConsoleReporter console(isatty(STDERR_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                             : benchmark::ConsoleReporter::OO_None);
    console.SetOutputStream(&std::cerr);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
