// What the spinner adds to a short check on a terminal. The animation waits on a condition
// rather than sleeping, so a 1 ms check should cost about 1 ms with the spinner around it, not
// the 100 ms frame interval.
#include <iostream>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "system/console.h"

namespace {

void OneMillisecondCheck() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// A pseudo-terminal whose output is drained as it comes, so writes never block.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    drain = std::thread([this] {
      char buf[4096];
      while (read(master, buf, sizeof buf) > 0) {
      }
    });
  }
  ~Pty() {
    close(slave);
    close(master);
    drain.join();
  }
  int master = -1, slave = -1;
  std::thread drain;
};

void BM_CheckAlone(benchmark::State& state) {
  for (auto _ : state) OneMillisecondCheck();
}

void BM_CheckUnderSpinner(benchmark::State& state) {
  Pty pty;
  zelkora::system::SpinnerTerminal terminal{pty.slave, true, false, false};
  for (auto _ : state) {
    zelkora::system::ShowSpinnerOn(terminal, std::cout, "Checking ", "ok\n", "failed\n", "help\n", "green", [] {
      OneMillisecondCheck();
      return true;
    });
  }
}

// A fixed count keeps the whole run to a few seconds.
BENCHMARK(BM_CheckAlone)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_CheckUnderSpinner)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
