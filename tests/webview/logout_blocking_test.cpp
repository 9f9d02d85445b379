#include "webview/logout_blocking.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanta::webview {
namespace {

struct Case {
  std::string url;
  bool logout;
};

TEST(IsLogoutUrl, DecidesByPathSegmentsAndActionQueriesOnly) {
  const Case cases[] = {
      // A path segment, cut at its first ".", equals a keyword.
      {"https://example.com/member/logout.php", true},
      {"https://example.com/account/sign-out", true},
      {"https://example.com/LogOut", true},
      {"https://example.com/logoff/", true},
      {"https://example.com//log_out", true},
      {"https://example.com/a/b/signout.do", true},
      {"http://example.com/signout", true},
      {"https://example.com/logout-confirm", false},
      {"https://example.com/logouts", false},
      {"https://example.com/my-logout", false},
      {"https://example.com/logout%2Fnow", false},
      {"https://example.com/.logout", false},
      // The special segment comes before the cut at ".".
      {"https://nid.example.com/nidlogin.logout", true},
      {"https://nid.example.com/nidlogin.logoff", false},
      // An action key with a keyword value, compared as written.
      {"https://example.com/?action=logout", true},
      {"https://example.com/p?cmd=sign_out&x=1", true},
      {"https://example.com/p?m=logoff", true},
      {"https://example.com/p?TYPE=LOGOUT", true},
      {"https://example.com/p?x=1&event=log-out", true},
      {"https://example.com?mode=log_off", true},
      {"https://example.com/p?a=1?command=signout", false},  // the key of the first part is "a"
      {"https://example.com/p?x=1&a=2?command=signout", false},
      {"https://example.com/p?do=logout", false},
      {"https://example.com/p?action=logout%20now", false},
      {"https://example.com/p?action=Log+Out", false},
      {"https://example.com/p?action", false},
      {"https://example.com/p?logout", false},
      {"https://example.com/p?action=", false},
      // The fragment and the host never count; no path at all is "/".
      {"https://example.com/page#/logout", false},
      {"https://example.com/page#action=logout", false},
      {"https://logout.example.com/home", false},
      {"https://logout.example.com", false},
      {"https://user:logout@example.com/", false},
      // Blanks around the address, Unicode white space included, are ignored.
      {"  https://example.com/logout \t\n", true},
      {"\u00A0\u3000https://example.com/logout\u2003", true},
      // Other schemes never are.
      {"ftp://example.com/logout", false},
      {"file:///home/logout", false},
      {"about:logout", false},
      {"halvorn-nav://logout", false},
      {"HTTPS://EXAMPLE.COM/LOGOUT", true},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_logout_url(c.url), c.logout) << c.url;
}

TEST(LogoutBlocking, IsOffAtStartAndFollowsTheSwitch) {
  EXPECT_FALSE(logout_blocking_enabled());
  set_logout_blocking(true);
  EXPECT_TRUE(logout_blocking_enabled());
  set_logout_blocking(false);
  EXPECT_FALSE(logout_blocking_enabled());
}

}  // namespace
}  // namespace tovanta::webview
