#pragma once
// AppIcons with a fixed standard size and one icon (or an error), recording the sizes it was asked for.

#include <string>
#include <vector>

#include "platform/app_icons.h"

namespace tovanta::fakes {

class FakeAppIcons : public platform::AppIcons {
 public:
  platform::IconSize standard_size{32, 32};
  Result<platform::IconBitmaps> icon = fail("no icon");
  mutable std::vector<platform::IconSize> requested;
  mutable std::vector<int> requested_ids;

  platform::IconSize standard_icon_size() const override { return standard_size; }
  Result<platform::IconBitmaps> load_icon(int resource_id, platform::IconSize size) const override {
    requested.push_back(size);
    requested_ids.push_back(resource_id);
    return icon;
  }
};

}  // namespace tovanta::fakes
