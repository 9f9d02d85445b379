/*
 * Two tables shared by all pages: one hands out ids for objects a page holds, the other records
 * event listeners and works out which handlers an event reaches. Ids come from counters that start
 * at 1 and count up, and freeing entries does not turn them back. Lookups compare the page as well
 * as the id, so a page that names another page's number gets nothing. Freeing a page drops its
 * entries and leaves other pages' alone.
 */
#include "framework/page_state.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovanta::framework {

ResourceId ResourceTable::add(std::string_view owner, std::shared_ptr<Resource> resource) {
  const ResourceId rid = next_++;
  entries_.emplace(rid, Entry{std::string(owner), std::move(resource)});
  return rid;
}

Result<std::shared_ptr<Resource>> ResourceTable::get(std::string_view owner, ResourceId rid) const {
  const auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.owner != owner) return fail(fmt::format("resource id {} is invalid", rid));
  return it->second.resource;
}

Status ResourceTable::close(std::string_view owner, ResourceId rid) {
  // Going through get gives a foreign id the same error as an unknown one, and leaves the other
  // page's entry in place.
  if (auto found = get(owner, rid); !found) return fail(found.error());
  entries_.erase(rid);
  return {};
}

void ResourceTable::free_page(std::string_view owner) {
  // This releases the table's share only; a caller that still holds a pointer from get keeps the
  // object alive.
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.owner == owner; });
}

std::size_t ResourceTable::count(std::string_view owner) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(entries_, [&](const auto& entry) { return entry.second.owner == owner; }));
}

std::uint64_t ListenerTable::listen(std::string_view page, std::string_view event, ListenerTarget target,
                                    std::uint64_t handler) {
  const std::uint64_t id = next_++;
  registrations_.push_back({id, std::string(page), std::string(event), std::move(target), handler});
  return id;
}

void ListenerTable::unlisten(std::string_view page, std::string_view event, std::uint64_t id) {
  std::erase_if(registrations_,
                [&](const Registration& r) { return r.id == id && r.page == page && r.event == event; });
}

std::vector<Delivery> ListenerTable::deliveries(std::string_view event,
                                                const std::optional<std::string>& target) const {
  std::vector<Delivery> out;
  for (const auto& r : registrations_) {
    if (r.event != event) continue;
    // For target "main", listeners labelled "main" and those without a label pass, while one
    // labelled "side" is skipped.
    if (target && r.target.label && *r.target.label != *target) continue;
    out.push_back({r.page, r.handler});
  }
  return out;
}

bool ListenerTable::has_targeted(std::string_view event, std::string_view label) const {
  // An empty label never equals a string, so unlabelled listeners do not count here.
  return std::ranges::any_of(registrations_,
                             [&](const Registration& r) { return r.event == event && r.target.label == label; });
}

void ListenerTable::free_page(std::string_view page) {
  std::erase_if(registrations_, [&](const Registration& r) { return r.page == page; });
}

std::size_t ListenerTable::count(std::string_view page) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(registrations_, [&](const Registration& r) { return r.page == page; }));
}

}  // namespace tovanta::framework
