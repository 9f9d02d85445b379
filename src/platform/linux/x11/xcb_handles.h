#pragma once
// Owning wrappers for xcb's C handles: replies (freed with free) and connections (closed with xcb_disconnect).

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tovanta::platform::x11 {

template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XcbReply<T> own(T* reply) {
  return XcbReply<T>(reply, &std::free);
}

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

}  // namespace tovanta::platform::x11
