#pragma once
// The application's managed state objects, one instance per type, found by their type. Filled at start-up before
// the dispatcher is installed and only read afterwards, so lookups need no lock.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovanta::ipc {

class ManagedStates {
 public:
  // Fails with "state {} is already managed" when an object of this type was registered before.
  template <class T>
  Status manage(std::shared_ptr<T> state) {
    if (contains(typeid(T))) return fail(fmt::format("state {} is already managed", typeid(T).name()));
    entries_.emplace_back(std::type_index(typeid(T)), std::move(state));
    return {};
  }

  template <class T>
  T* find() const {
    for (const auto& [type, state] : entries_) {
      if (type == std::type_index(typeid(T))) return static_cast<T*>(state.get());
    }
    return nullptr;
  }

  bool contains(std::type_index type) const {
    for (const auto& entry : entries_) {
      if (entry.first == type) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace tovanta::ipc
