// Loads fixture modules with kernel images and launches their kernels, as the tests ask:
//   modules PATH...       each module's two kernels, after this program's own kernel
//   concurrent A B ...    per pair, A's first launch while B is being loaded; then B's
//   fork PATH...          per module, threads make its first launches while this one forks; the
//                         child launches too, and must end
// Prints one line per launch: "<what> <value> <build that ran>" or "<what> error: <message>".
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#define FIXTURE_MODULE_VALUE 4000
#define FIXTURE_SOURCE_VALUE 1
#include "fixture_kernel.hpp"

namespace {

using fixture_fn = int (*)(char*, std::size_t);

struct fixture_module {
  std::string path;
  fixture_fn first = nullptr;
  fixture_fn second = nullptr;
};

fixture_module open_module(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::printf("%s error: %s\n", path.c_str(), dlerror());
    std::exit(2);
  }
  return {path, reinterpret_cast<fixture_fn>(dlsym(handle, "fixture_first")),
          reinterpret_cast<fixture_fn>(dlsym(handle, "fixture_second"))};
}

bool report(const std::string& what, fixture_fn fn) {
  char text[2048];
  const bool ok = fn(text, sizeof text) == 0;
  std::printf("%s %s\n", what.c_str(), text);
  return ok;
}

int modules(const std::vector<std::string>& paths) {
  std::vector<fixture_module> loaded;
  for (const std::string& path : paths) loaded.push_back(open_module(path));
  report("own", &run_fixture_kernel);
  for (const fixture_module& m : loaded) {
    report(m.path + " first", m.first);
    report(m.path + " second", m.second);
  }
  return 0;
}

int concurrent(const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i + 1 < paths.size(); i += 2) {
    const fixture_module a = open_module(paths[i]);
    std::atomic<bool> go{false};
    std::thread first_launch([&] {
      while (!go) {
      }
      char text[2048];
      a.first(text, sizeof text);
    });
    go = true;
    const fixture_module b = open_module(paths[i + 1]);
    first_launch.join();
    report(b.path + " first", b.first);
  }
  return 0;
}

// Whether the child forked while other threads made first launches ends, having launched.
int fork_during_first_launches(const std::vector<std::string>& paths) {
  int failures = 0;
  for (const std::string& path : paths) {
    const fixture_module m = open_module(path);
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&m, &started, t] {
        ++started;
        char text[2048];
        (t % 2 ? m.second : m.first)(text, sizeof text);
      });
    }
    // Once the threads run: a fork while a thread is being made is the C library's business.
    while (started < 4) {
    }
    const pid_t child = fork();
    if (child == 0) {
      char text[2048];
      _exit(m.first(text, sizeof text) || m.second(text, sizeof text) ||
            run_fixture_kernel(text, sizeof text));
    }
    int status = 0;
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : threads) t.join();
    const bool launched = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%s child %s\n", path.c_str(),
                launched ? "launched"
                : hung   ? "hung"
                         : ("failed, status " + std::to_string(status)).c_str());
    failures += !launched;
  }
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const std::vector<std::string> paths(argv + 2, argv + argc);
  if (mode == "modules") return modules(paths);
  if (mode == "concurrent") return concurrent(paths);
  if (mode == "fork") return fork_during_first_launches(paths);
  return 2;
}
