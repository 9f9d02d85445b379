/*
 * Runs a callable on a new POSIX thread and hands back a movable owner of its handle. spawn_thread
 * passes the name and body to thread_main in one heap object, and thread_main takes ownership
 * before running the body. The started_ flag says whether the handle still has to be joined or
 * detached; join, detach and a move each clear it, so a handle is released once.
 */
#include "core/thread.h"

#include <exception>
#include <memory>

#include "core/log.h"
#include "core/text.h"

namespace tovanta {
namespace {

thread_local std::string t_thread_name;

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  t_thread_name = start->name;
  // The full name is kept in the thread-local above because this call gets only the shortened
  // form.
  pthread_setname_np(pthread_self(), os_thread_name(start->name).c_str());
  try {
    start->body();
  } catch (const std::exception& e) {
    log::error("Tovanta::core::thread", "thread {} ended with an exception: {}", start->name, e.what());
  } catch (...) {
    log::error("Tovanta::core::thread", "thread {} ended with an unknown exception", start->name);
  }
  return nullptr;
}

}  // namespace

std::string os_thread_name(const std::string& name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return name;
  // name[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
  // the cut would split a character, so it moves back. With 14 ASCII bytes followed by a two-byte
  // character, name[15] is a continuation byte and the cut becomes 14.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

const std::string& current_thread_name() { return t_thread_name; }

NamedThread::NamedThread(NamedThread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
  other.started_ = false;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The old handle must be released before it is overwritten, or its thread could no longer be
    // joined or detached.
    if (started_) detach();
    handle_ = other.handle_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (started_) detach();
}

void NamedThread::join() {
  if (!started_) return;
  pthread_join(handle_, nullptr);
  started_ = false;
}

void NamedThread::detach() {
  if (!started_) return;
  pthread_detach(handle_);
  started_ = false;
}

Result<NamedThread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != kDefaultStackSize) {
    if (const int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return fail("failed to spawn thread: " + text::os_error_text(rc));
    }
  }
  auto* start = new Start{std::move(name), std::move(body)};
  NamedThread thread;
  const int rc = pthread_create(&thread.handle_, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread was created, so thread_main will not take ownership and the object is freed here.
    delete start;
    return fail("failed to spawn thread: " + text::os_error_text(rc));
  }
  thread.started_ = true;
  return thread;
}

}  // namespace tovanta
