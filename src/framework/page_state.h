#pragma once
// What the framework keeps for each page: the resources it made (images) under resource ids, and the event
// listeners it registered. A page is known by its window's label; its state is freed when the window starts a new
// document and when the window goes.
//
// Threads: UI thread only, like the router that owns it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta::framework {

using ResourceId = std::uint32_t;

// A framework object that a page holds by resource id.
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  ResourceId add(std::string_view owner, std::shared_ptr<Resource> resource);
  // The resource `rid` of the page `owner`: "resource id {} is invalid" for an unknown id, one that was freed, or
  // one that another page made.
  Result<std::shared_ptr<Resource>> get(std::string_view owner, ResourceId rid) const;
  Status close(std::string_view owner, ResourceId rid);
  void free_page(std::string_view owner);
  std::size_t count(std::string_view owner) const;

 private:
  struct Entry {
    std::string owner;
    std::shared_ptr<Resource> resource;
  };
  std::map<ResourceId, Entry> entries_;
  ResourceId next_ = 1;
};

// Where a listener listens: every event of its name (no label), or only those of the window or web view `label`.
struct ListenerTarget {
  std::optional<std::string> label;
  bool operator==(const ListenerTarget&) const = default;
};

// One page-side listener that should hear an event: the page (window label) and the handler id the page gave.
struct Delivery {
  std::string page;
  std::uint64_t handler = 0;
  bool operator==(const Delivery&) const = default;
};

class ListenerTable {
 public:
  // Returns the registration's id, which unlisten takes.
  std::uint64_t listen(std::string_view page, std::string_view event, ListenerTarget target, std::uint64_t handler);
  void unlisten(std::string_view page, std::string_view event, std::uint64_t id);
  // The listeners that hear `event`: to every listener when `target` is empty, else to those of no label and those
  // of exactly `target`.
  std::vector<Delivery> deliveries(std::string_view event, const std::optional<std::string>& target) const;
  // Whether anyone listens to `event` on exactly `label` (not counting listeners of every label).
  bool has_targeted(std::string_view event, std::string_view label) const;
  void free_page(std::string_view page);
  std::size_t count(std::string_view page) const;

 private:
  struct Registration {
    std::uint64_t id = 0;
    std::string page;
    std::string event;
    ListenerTarget target;
    std::uint64_t handler = 0;
  };
  std::vector<Registration> registrations_;
  std::uint64_t next_ = 1;
};

}  // namespace tovanta::framework
