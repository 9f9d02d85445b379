/*
 * Records how the process dies, by two routes. An uncaught exception reaches on_terminate, which
 * passes its text to the client's monitoring_panic_hook. A fatal signal reaches on_fatal_signal,
 * which works from g_plan, a set of paths and a flag pointer prepared at install time, and writes
 * the report with plain system calls. install_crash_hook therefore has to fill the plan before it
 * installs the signal handlers. g_terminating joins the two routes: once termination has begun,
 * the signal route no longer records.
 */
#include "monitoring/crash_hook.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/client.h"

namespace tovanta::monitoring {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// A report folder nested deeper than this makes prepare_plan fail, and install_crash_hook then
// installs no signal handlers.
constexpr std::size_t kMaxFolders = 32;

// Everything the signal path needs, prepared before the handlers are installed: it may not allocate, lock or
// format there.
struct SignalPlan {
  char consent[PATH_MAX];
  char report[PATH_MAX];
  char report_tmp[PATH_MAX];
  char folders[kMaxFolders][PATH_MAX];  // outermost first
  std::size_t folder_count;
  // Points into the client, which g_client keeps alive for the handler.
  const std::atomic<bool>* withdrawn;
};

SignalPlan g_plan;
std::atomic<bool> g_plan_ready{false};
std::shared_ptr<TelemetryClient>* g_client = nullptr;  // set once, never freed
std::atomic<bool> g_terminating{false};

bool copy_path(char (&out)[PATH_MAX], const std::string& path) {
  // The longest path that fits has PATH_MAX - 1 bytes, as the copy below includes the terminating
  // zero.
  if (path.size() >= PATH_MAX) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool prepare_plan(const TelemetryClient& client) {
  const auto& folders = client.folders();
  const auto report = pending_fatal_report_path(folders);
  SignalPlan plan{};
  if (!copy_path(plan.consent, monitoring_consent_path(folders).string()) || !copy_path(plan.report, report.string()) ||
      !copy_path(plan.report_tmp, report.string() + ".tmp"))
    return false;
  std::vector<std::filesystem::path> chain;
  // The root has to end the walk because its parent is itself; a relative path ends at the empty
  // path instead.
  for (auto folder = report.parent_path(); !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    chain.push_back(folder);
  }
  if (chain.size() > kMaxFolders) return false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // The chain was gathered innermost first and is reversed here, since mkdir needs the parent to
    // exist: for /a/b/report it holds /a/b, /a and the plan gets /a, /a/b.
    if (!copy_path(plan.folders[i], chain[chain.size() - 1 - i].string())) return false;
  }
  plan.folder_count = chain.size();
  plan.withdrawn = &client.consent_withdrawn_flag();
  // Lowered while the plan is overwritten, so a handler that starts meanwhile skips the report
  // instead of reading half-copied paths.
  g_plan_ready = false;
  g_plan = plan;
  g_plan_ready = true;
  return true;
}

// ---- async-signal-safe helpers ----

void write_all(int fd, const char* data, std::size_t size) {
  // write may take only part of the data or be interrupted by a signal; the loop goes on from
  // where it stopped and gives up on any other error.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Applies the rules of TelemetryClient::monitoring_consent_enabled with calls allowed in a signal
// handler: the withdrawal flag first, then the trimmed file content, where only "true" or "1"
// counts as consent.
bool signal_consent_enabled() {
  if (g_plan.withdrawn->load()) return false;
  const int fd = ::open(g_plan.consent, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
    if (length == sizeof buffer) break;
  }
  ::close(fd);
  if (length == sizeof buffer) return false;  // far longer than any consent value
  std::size_t first = 0;
  while (first < length && is_blank(buffer[first])) ++first;
  while (length > first && is_blank(buffer[length - 1])) --length;
  const std::size_t size = length - first;
  return (size == 4 && std::memcmp(buffer + first, "true", 4) == 0) || (size == 1 && buffer[first] == '1');
}

// Writes no terminating zero; the caller uses the returned length. Digits come out lowest first
// and are then reversed: 120 gives '0', '2', '1' and ends as "120". A negative value becomes "0",
// and the 24 bytes hold the 20 digits of the largest 64-bit number.
std::size_t format_decimal(long long value, char* out) {
  char digits[24];
  std::size_t count = 0;
  unsigned long long rest = value < 0 ? 0 : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

// Returns fixed texts without quotes or backslashes, because write_pending_report puts them into
// JSON unescaped.
const char* signal_message(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "fatal signal SIGSEGV";
    case SIGBUS:
      return "fatal signal SIGBUS";
    case SIGILL:
      return "fatal signal SIGILL";
    case SIGFPE:
      return "fatal signal SIGFPE";
    case SIGABRT:
      return "fatal signal SIGABRT";
    default:
      return "Unknown Tolvic panic";
  }
}

void write_pending_report(const char* message) {
  // Results are ignored because mkdir also fails for a folder that already exists; the check below
  // decides whether the last one is usable.
  for (std::size_t i = 0; i < g_plan.folder_count; ++i) ::mkdir(g_plan.folders[i], 0700);
  // The report's folder must be the user's alone, as ensure_private_folder asks (which may not run here).
  const char* folder = g_plan.folder_count > 0 ? g_plan.folders[g_plan.folder_count - 1] : nullptr;
  if (folder != nullptr) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test. Any group or other permission fails too: 0700 & 077 is 0, but 0750 & 077 is 050.
    if (::lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
      return;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // For 1 s and 500,000,000 ns this gives 1000 + 500 = 1500.
  const long long millis = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;

  const int fd = ::open(g_plan.report_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  char number[24];
  write_text(fd, "{\"location\":\"unknown\",\"message\":\"");
  write_text(fd, message);  // one of our constants: nothing to escape
  write_text(fd, "\",\"timestamp_ms\":");
  write_all(fd, number, format_decimal(millis, number));
  write_text(fd, "}");
  ::fsync(fd);
  ::close(fd);
  // Renamed only after the data is synced, so a process killed midway leaves the earlier report in
  // place, not half of a new one. Syncing the folder afterwards makes the rename itself last.
  if (::rename(g_plan.report_tmp, g_plan.report) != 0 || folder == nullptr) return;
  const int folder_fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  ::fsync(folder_fd);
  ::close(folder_fd);
}

void on_fatal_signal(int signal_number, siginfo_t*, void*) {
  const int saved_errno = errno;
  // Without a complete plan there are no paths to use, and during std::terminate the report
  // belongs to on_terminate; either way the signal still ends the process below.
  if (g_plan_ready.load() && !g_terminating.load()) {
    const char* message = signal_message(signal_number);
    if (signal_consent_enabled()) {
      write_pending_report(message);
      write_text(STDERR_FILENO, "[monitoring] Orvel Tolvic panic captured: ");
      write_text(STDERR_FILENO, message);
      write_text(STDERR_FILENO, " @ unknown\n");
    } else {
      write_text(STDERR_FILENO, "[monitoring] Orvel Tolvic panic: ");
      write_text(STDERR_FILENO, message);
      write_text(STDERR_FILENO, " @ unknown (diagnostics consent off; not recorded)\n");
    }
  }
  errno = saved_errno;
  // The handler was reset to the default on entry (SA_RESETHAND): a fault re-runs and ends the process, a sent
  // signal is raised again once this handler returns.
  ::raise(signal_number);
}

[[noreturn]] void on_terminate() {
  std::optional<std::string> payload;
  // Null when std::terminate was called with no exception in flight; the payload then stays empty.
  // Rethrowing is the way to get at the exception's type and text.
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      payload = error.what();
    } catch (const std::string& text) {
      payload = text;
    } catch (const char* text) {
      if (text != nullptr) payload = std::string(text);
    } catch (...) {
    }
  }
  // The abort below must not run the signal path over the report written here.
  const bool first = !g_terminating.exchange(true);
  ::signal(SIGABRT, SIG_DFL);
  // A second terminate raised while the hook runs finds the flag already set and goes straight to
  // abort.
  if (first && g_client != nullptr) {
    try {
      (*g_client)->monitoring_panic_hook(payload, std::nullopt);
    } catch (...) {
    }
  }
  std::abort();
}

// Gives the calling thread a separate signal stack of at least 64 KiB, because after a stack
// overflow the normal one has no room for the handler. The memory is never freed, as the kernel
// keeps using it.
void install_alternate_stack() {
  static const std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(SIGSTKSZ), 64 * 1024);
  static char* const memory = new char[size];
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);
}

}  // namespace

void install_crash_hook(std::shared_ptr<TelemetryClient> client) {
  if (!client) return;
  static std::mutex install_mutex;
  std::lock_guard lock(install_mutex);
  if (g_client == nullptr) {
    g_client = new std::shared_ptr<TelemetryClient>(client);
  } else {
    *g_client = client;
  }
  const bool planned = prepare_plan(*client);
  std::set_terminate(on_terminate);
  // Without a plan the terminate handler stays installed, but this call sets up no signal
  // handling.
  if (!planned) return;
  install_alternate_stack();
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace tovanta::monitoring
