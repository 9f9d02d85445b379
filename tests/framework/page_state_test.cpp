// Resource ids and listener registrations per page.

#include "framework/page_state.h"

#include <gtest/gtest.h>

namespace tovanta::framework {
namespace {

TEST(PageState, ResourcesBelongToOnePageAndGoWithIt) {
  ResourceTable table;
  const auto a = table.add("main", std::make_shared<Resource>());
  const auto b = table.add("timer", std::make_shared<Resource>());
  EXPECT_NE(a, b);
  EXPECT_TRUE(table.get("main", a));
  // Asking under another page's label gives the same error as an id that does not exist, so the
  // table does not reveal that the id is in use elsewhere.
  EXPECT_EQ(table.get("timer", a),
            Result<std::shared_ptr<Resource>>(fail("resource id " + std::to_string(a) + " is invalid")));
  table.free_page("main");
  EXPECT_FALSE(table.get("main", a));
  EXPECT_TRUE(table.get("timer", b));
  // Ids are never reused, so a freed id cannot name a later resource.
  EXPECT_GT(table.add("main", std::make_shared<Resource>()), b);
}

TEST(PageState, ListenersOfEveryLabelHearTargetedEvents) {
  ListenerTable table;
  table.listen("main", "e", {"timer"}, 1);
  table.listen("main", "e", {}, 2);
  table.listen("timer", "e", {"timer"}, 3);
  table.listen("timer", "other", {}, 4);
  // Listener 1 is registered by main but names timer, so it hears timer's events and not main's.
  // Listener 2 names no target and hears both.
  EXPECT_EQ(table.deliveries("e", "timer"), (std::vector<Delivery>{{"main", 1}, {"main", 2}, {"timer", 3}}));
  EXPECT_EQ(table.deliveries("e", "main"), (std::vector<Delivery>{{"main", 2}}));
  EXPECT_EQ(table.deliveries("e", std::nullopt).size(), 3u);
  EXPECT_TRUE(table.has_targeted("e", "timer"));
  // Listener 2 would hear this event too, but only a listener that names the label counts as
  // targeted.
  EXPECT_FALSE(table.has_targeted("e", "main"));
  // Freeing goes by the registering page, not the target: 3 goes, while 1 stays although it names
  // timer.
  table.free_page("timer");
  EXPECT_EQ(table.deliveries("e", "timer"), (std::vector<Delivery>{{"main", 1}, {"main", 2}}));
}

}  // namespace
}  // namespace tovanta::framework
