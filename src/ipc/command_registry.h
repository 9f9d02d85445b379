#pragma once
// Where subsystems register the handlers of their commands, typed:
//
//   commands.add_sync("file_exists", ipc::params(ipc::arg<std::string>("path")),
//                     [](std::string path) -> Result<bool> { ... });
//   commands.add_async("read_text_file", ipc::params(ipc::arg<std::string>("path")),
//                      [](ipc::CommandContext& context, std::string path) -> async::Task<Result<std::string>> { ... });
//
// A sync handler returns Result<T> (T converts to Reply) or Status (replies null); an async handler returns an
// async::Task of one of those. Registration never fails on the spot: validate() checks every registration against
// the command table and the managed state at start-up, before the dispatcher is installed.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async/runtime.h"
#include "core/result.h"
#include "ipc/command_table.h"
#include "ipc/managed_state.h"
#include "ipc/params.h"
#include "ipc/reply.h"

namespace tovanta::ipc {

// One registered command with its parameter decoding bound in.
struct CommandHandler {
  std::string name;
  CommandKind kind = CommandKind::sync;
  CommandBody body = CommandBody::json;
  std::vector<StateNeed> states;
  // A sync command with a queue name runs off the UI thread, on that queue (see add_sync_queued).
  std::string queue;
  std::function<Outcome(CommandContext&)> run_sync;
  std::function<async::Task<Outcome>(CommandContext&)> run_async;
};

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class V, class E>
struct is_expected<std::expected<V, E>> : std::true_type {};

template <class T>
struct is_task : std::false_type {};
template <class T, class E>
struct is_task<asio::awaitable<T, E>> : std::true_type {};

template <class R>
Outcome to_outcome(R&& result) {
  using V = std::remove_cvref_t<R>;
  static_assert(is_expected<V>::value, "a command handler returns Result<T> or Status");
  if (!result) return fail(std::move(result.error()));
  if constexpr (std::is_void_v<typename V::value_type>) {
    return Reply();
  } else {
    return Reply(std::move(*result));
  }
}

template <class... P>
Result<std::tuple<typename P::value_type...>> decode_params(CommandContext& context, const std::tuple<P...>& params) {
  std::tuple<std::optional<typename P::value_type>...> slots;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto value = std::get<I>(params).decode(context);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<I>(slots).emplace(std::move(*value));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<P...>{});
  if (!ok) return fail(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<typename P::value_type...>(std::move(*slot)...); }, slots);
}

// Calls the handler with the decoded values, with the context first when it takes one.
template <class F, class Values>
decltype(auto) call(F& handler, CommandContext& context, Values&& values) {
  return std::apply(
      [&](auto&&... v) -> decltype(auto) {
        if constexpr (std::is_invocable_v<F&, CommandContext&, decltype(v)...>) {
          return std::invoke(handler, context, std::forward<decltype(v)>(v)...);
        } else {
          return std::invoke(handler, std::forward<decltype(v)>(v)...);
        }
      },
      std::forward<Values>(values));
}

template <class F, class... P>
using handler_result_t = decltype(call(std::declval<F&>(), std::declval<CommandContext&>(),
                                       std::declval<std::tuple<typename P::value_type...>>()));

template <class F, class... P>
Outcome run_sync(CommandContext& context, const std::tuple<P...>& params, F& handler) {
  auto values = decode_params(context, params);
  if (!values) return fail(std::move(values.error()));
  return to_outcome(call(handler, context, std::move(*values)));
}

// Takes the parameters and the handler by value, so the task owns what it runs.
template <class F, class... P>
async::Task<Outcome> run_async(CommandContext& context, std::tuple<P...> params, F handler) {
  auto values = decode_params(context, params);
  if (!values) co_return fail(std::move(values.error()));
  co_return to_outcome(co_await call(handler, context, std::move(*values)));
}

template <class... P>
constexpr CommandBody body_of() {
  return (std::is_same_v<P, RawBodyParam> || ...) ? CommandBody::raw : CommandBody::json;
}

template <class... P>
std::vector<StateNeed> states_of(const std::tuple<P...>& params) {
  std::vector<StateNeed> needs;
  std::apply(
      [&](const auto&... param) {
        (
            [&] {
              if constexpr (requires { param.need(); }) needs.push_back(param.need());
            }(),
            ...);
      },
      params);
  return needs;
}

}  // namespace detail

class CommandRegistry {
 public:
  // Holds `greet`, the one command the dispatcher answers itself.
  CommandRegistry();

  template <class... P, class F>
  void add_sync(std::string_view name, std::tuple<P...> params, F handler) {
    using R = detail::handler_result_t<F, P...>;
    static_assert(!detail::is_task<std::remove_cvref_t<R>>::value, "a sync handler returns its result directly");
    auto command = make(name, CommandKind::sync, params);
    command->run_sync = [params, handler = std::move(handler)](CommandContext& context) mutable {
      return detail::run_sync(context, params, handler);
    };
    handlers_.push_back(std::move(command));
  }
  template <class F>
  void add_sync(std::string_view name, F handler) {
    add_sync(name, std::tuple<>{}, std::move(handler));
  }

  // A sync command whose work can wait (for an engine, a disk) runs on the named queue instead of the UI thread:
  // the commands of one queue run one at a time in the order they were delivered, on the runtime's blocking pool,
  // and the window stays responsive meanwhile.
  template <class... P, class F>
  void add_sync_queued(std::string_view queue, std::string_view name, std::tuple<P...> params, F handler) {
    add_sync(name, std::move(params), std::move(handler));
    handlers_.back()->queue = std::string(queue);
  }

  template <class... P, class F>
  void add_async(std::string_view name, std::tuple<P...> params, F handler) {
    using R = detail::handler_result_t<F, P...>;
    static_assert(detail::is_task<std::remove_cvref_t<R>>::value, "an async handler returns an async::Task");
    auto command = make(name, CommandKind::async, params);
    command->run_async = [params, handler = std::move(handler)](CommandContext& context) {
      return detail::run_async(context, params, handler);
    };
    handlers_.push_back(std::move(command));
  }
  template <class F>
  void add_async(std::string_view name, F handler) {
    add_async(name, std::tuple<>{}, std::move(handler));
  }

  // Every problem at once, or success: a name not in the table, a second registration of a name, a kind or body
  // other than the table's, a managed state type that is not registered.
  Status validate(const ManagedStates& states) const;

  const std::vector<std::shared_ptr<CommandHandler>>& handlers() const { return handlers_; }

 private:
  template <class... P>
  std::shared_ptr<CommandHandler> make(std::string_view name, CommandKind kind, const std::tuple<P...>& params) {
    auto command = std::make_shared<CommandHandler>();
    command->name = std::string(name);
    command->kind = kind;
    command->body = detail::body_of<P...>();
    command->states = detail::states_of(params);
    return command;
  }

  std::vector<std::shared_ptr<CommandHandler>> handlers_;
};

}  // namespace tovanta::ipc
