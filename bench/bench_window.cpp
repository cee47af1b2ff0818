// The window figures: start to shown of the program's window against a bare
// Qt window with the same widgets, and with the largest company file open
// and browsed, the time of Test + the first navigation and the peak memory
// against the bare window's. Each iteration starts a fresh process on the
// offscreen platform.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "company_data.h"
#include "pairs.h"

extern char **environ;

namespace korvo::bench {
namespace {

#if defined(KORVO_WINDOW_APP) && defined(KORVO_WINDOW_BARE)

// What a window program printed: "shown 123" gives lines["shown"] = 123.
struct Child {
  std::map<std::string, long long> lines;
};

// Starts `program` on the offscreen platform with KORVO_BENCH_T0 set and
// collects what it prints; a program that fails ends the run.
Child Run(const char *program, const char *mode) {
  Child c;
  int out[2];
  if (pipe(out) != 0) Fail("pipe", 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);  // Qt's offscreen chatter
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "KORVO_BENCH_T0=", 15) != 0)
      env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char *> argv{const_cast<char *>(program), *mode != '\0' ? const_cast<char *>(mode) : nullptr, nullptr};
  env.push_back("KORVO_BENCH_T0=" + std::to_string(WallNs()));  // the last thing before the start
  std::vector<char *> envp;
  for (auto &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  if (rc != 0) Fail(std::string("starting ") + program, rc);
  int status = 0;
  waitpid(pid, &status, 0);
  std::istringstream in(text);
  std::string word;
  long long value = 0;
  while (in >> word >> value) c.lines[word] = value;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || c.lines.count("shown") == 0 ||
      (*mode != '\0' && c.lines.count(mode) == 0))
    Fail(std::string(program) + " " + mode, status);
  return c;
}

// Start to shown: the program's window against the bare one.
void WindowShown(benchmark::State &state) {
  RunPair(state, 1, [] { return static_cast<int64_t>(Run(KORVO_WINDOW_APP, "").lines.at("shown")); },
          [] { return static_cast<int64_t>(Run(KORVO_WINDOW_BARE, "").lines.at("shown")); });
}

// The program looks for Company.btr beside itself: there it finds the
// cached file of the largest size.
void PlaceCompanyFile(std::size_t n) {
  const std::filesystem::path link = std::filesystem::path(KORVO_WINDOW_APP).parent_path() / "Company.btr";
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(CompanyFile(n), link);
}

// Ours: Test + moving to the first record, then paging on through the file;
// its time is Test + the first record. Base: the bare window, its time start
// to shown. The counters carry both peak memories.
void WindowBrowse(benchmark::State &state) {
  PlaceCompanyFile(static_cast<std::size_t>(state.range(0)));
  long long oursPeak = 0, basePeak = 0;
  RunPair(
      state, 1,
      [&] {
        const Child c = Run(KORVO_WINDOW_APP, "browse");
        oursPeak = std::max(oursPeak, c.lines.count("peak_kib") ? c.lines.at("peak_kib") : 0);
        return static_cast<int64_t>(c.lines.at("browse"));
      },
      [&] {
        const Child c = Run(KORVO_WINDOW_BARE, "");
        basePeak = std::max(basePeak, c.lines.count("peak_kib") ? c.lines.at("peak_kib") : 0);
        return static_cast<int64_t>(c.lines.at("shown"));
      });
  state.counters["ours_peak_kib"] = static_cast<double>(oursPeak);
  state.counters["base_peak_kib"] = static_cast<double>(basePeak);
}

#endif

}  // namespace

void RegisterWindow(const std::vector<int64_t> &sizes) {
#if defined(KORVO_WINDOW_APP) && defined(KORVO_WINDOW_BARE)
  const int64_t largest = *std::max_element(sizes.begin(), sizes.end());
  Register("WindowShown", 0, WindowShown);
  Register("WindowBrowse", largest, WindowBrowse);
#else
  (void)sizes;  // built without the program's windows
#endif
}

}  // namespace korvo::bench
