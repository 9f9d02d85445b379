#pragma once
// What a command handler declares and receives. A handler lists its parameters in order; the dispatcher decodes
// them one after the other and the first failure rejects the call with its text, before the handler runs.
//
//   arg<T>("key")            required JSON argument                      -> T
//   optional_arg<T>("key")   optional JSON argument (absent or null)     -> std::optional<T>
//   state<T>()               managed state object of type T              -> T&
//   raw_body("name")         the raw body; else "name expects a raw binary body" -> Bytes
//   text_header("x-hv-..")   header value as sent                        -> std::string
//   percent_header("x-hv-..") header value percent-decoded               -> std::string
//   decimal_header("x-hv-..") header value as unsigned 64-bit decimal    -> std::uint64_t
//
// The handler may also take a CommandContext& before the decoded values: the request with its caller, the
// application handle, the runtime and the managed state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "core/async/runtime.h"
#include "core/json.h"
#include "ipc/managed_state.h"
#include "ipc/raw_headers.h"
#include "ipc/request.h"
#include "platform/app_handle.h"

namespace tovanta::ipc {

struct CommandContext {
  std::string_view command;  // the name from the command table
  IpcRequest& request;
  platform::AppHandle& app;
  async::Runtime& runtime;
  const ManagedStates& states;

  const CallerIdentity& caller() const { return request.caller; }
};

// A managed state type a handler needs; checked against the registered states at start-up.
struct StateNeed {
  std::type_index type;
  std::string_view name;
};

// The texts of JSON argument failures.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The value under `key`, nullptr when an optional argument is absent or null; a wrapped failure text otherwise.
Result<const Json*> find_argument(const CommandContext& context, std::string_view key, bool required);

template <class T>
struct RequiredArg {
  using value_type = T;
  std::string_view key;

  Result<T> decode(CommandContext& context) const {
    auto found = find_argument(context, key, true);
    if (!found) return fail(std::move(found.error()));
    auto value = json::read<T>(**found);
    if (!value) return fail(invalid_args_text(key, context.command, value.error()));
    return value;
  }
};

template <class T>
struct OptionalArg {
  using value_type = std::optional<T>;
  std::string_view key;

  Result<std::optional<T>> decode(CommandContext& context) const {
    auto found = find_argument(context, key, false);
    if (!found) return fail(std::move(found.error()));
    if (*found == nullptr) return std::optional<T>{};
    auto value = json::read<T>(**found);
    if (!value) return fail(invalid_args_text(key, context.command, value.error()));
    return std::optional<T>(std::move(*value));
  }
};

template <class T>
struct StateParam {
  using value_type = std::reference_wrapper<T>;

  Result<value_type> decode(CommandContext& context) const {
    T* found = context.states.find<T>();
    if (found == nullptr) return fail(std::string("managed state is not registered: ") + typeid(T).name());
    return std::ref(*found);
  }
  StateNeed need() const { return {typeid(T), typeid(T).name()}; }
};

struct RawBodyParam {
  using value_type = Bytes;
  std::string_view name;  // as the command's "expects a raw binary body" text names it

  Result<Bytes> decode(CommandContext& context) const;  // moves the body out of the request
};

struct TextHeaderParam {
  using value_type = std::string;
  std::string_view name;
  Result<std::string> decode(CommandContext& context) const { return header_text(context.request.headers, name); }
};

struct PercentHeaderParam {
  using value_type = std::string;
  std::string_view name;
  Result<std::string> decode(CommandContext& context) const {
    return header_percent_decoded(context.request.headers, name);
  }
};

struct DecimalHeaderParam {
  using value_type = std::uint64_t;
  std::string_view name;
  Result<std::uint64_t> decode(CommandContext& context) const {
    return header_decimal_u64(context.request.headers, name);
  }
};

template <class T>
constexpr RequiredArg<T> arg(std::string_view key) {
  return {key};
}
template <class T>
constexpr OptionalArg<T> optional_arg(std::string_view key) {
  return {key};
}
template <class T>
constexpr StateParam<T> state() {
  return {};
}
constexpr RawBodyParam raw_body(std::string_view name) { return {name}; }
constexpr TextHeaderParam text_header(std::string_view name) { return {name}; }
constexpr PercentHeaderParam percent_header(std::string_view name) { return {name}; }
constexpr DecimalHeaderParam decimal_header(std::string_view name) { return {name}; }

// The ordered parameter list of one handler.
template <class... P>
constexpr std::tuple<P...> params(P... p) {
  return {p...};
}

}  // namespace tovanta::ipc
