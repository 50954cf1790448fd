// Wall time from exec to the first paint of the window, for the program and for a bare Qt window,
// measured alternately in one run. Runs offscreen unless TOLVANE_BENCH_PLATFORM names another Qt
// platform (e.g. xcb with a display).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

double StartToFirstPaintMs(const char* exe, const char* arg = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char* argv[] = {const_cast<char*>(exe), const_cast<char*>(arg), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buf[16];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  const auto end = std::chrono::steady_clock::now();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0) throw std::runtime_error(std::string(exe) + " ended without painting");
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Alternating runs of the program and a bare window; means and medians (a stray slow start moves the
// mean, not the median), and the ratio program / bare of each.
void SideBySide(benchmark::State& state, const char* bareArg, const std::string& bareName) {
  std::vector<double> program, bare;
  for (auto _ : state) {
    program.push_back(StartToFirstPaintMs(PROGRAM_EXE));
    bare.push_back(StartToFirstPaintMs(BARE_EXE, bareArg));
  }
  double programSum = 0, bareSum = 0;
  for (double v : program) programSum += v;
  for (double v : bare) bareSum += v;
  const auto n = static_cast<double>(program.size());
  state.counters["program_ms"] = programSum / n;
  state.counters[bareName] = bareSum / n;
  state.counters["ratio"] = programSum / bareSum;
  state.counters["program_median_ms"] = Median(program);
  state.counters[bareName.substr(0, bareName.size() - 3) + "_median_ms"] = Median(bare);
  state.counters["median_ratio"] = Median(program) / Median(bare);
}

void Prepare() {
  const char* platform = std::getenv("TOLVANE_BENCH_PLATFORM");
  setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen", 1);
}

void BM_ProgramStartToFirstPaint(benchmark::State& state) {
  Prepare();
  for (auto _ : state) state.SetIterationTime(StartToFirstPaintMs(PROGRAM_EXE) / 1000.0);
}
BENCHMARK(BM_ProgramStartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BareQtWindowStartToFirstPaint(benchmark::State& state) {
  Prepare();
  for (auto _ : state) state.SetIterationTime(StartToFirstPaintMs(BARE_EXE) / 1000.0);
}
BENCHMARK(BM_BareQtWindowStartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Both alternately, so that both see the same machine state; the ratio is program / bare.
void BM_SideBySide(benchmark::State& state) {
  Prepare();
  SideBySide(state, nullptr, "bare_ms");
}
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same beside a bare window that shows one line of text: what remains is the program's own.
void BM_SideBySideWithText(benchmark::State& state) {
  Prepare();
  SideBySide(state, "text", "bare_text_ms");
}
BENCHMARK(BM_SideBySideWithText)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
