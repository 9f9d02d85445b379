/*
 * Checks that with_csp_meta puts the policy element at the right place in a page's text, keeps the
 * rest unchanged and escapes the policy.
 */
#include "platform/linux/qt/csp_meta.h"

#include <gtest/gtest.h>

namespace tovanta::platform::qt {
namespace {

constexpr std::string_view kMeta = R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self' data:;">)";

TEST(CspMeta, GoesFirstIntoTheHeadOrWhereTheDocumentStarts) {
  struct Case {
    std::string_view html;
    std::string_view expected_prefix;  // the page up to the inserted element
  };
  // A head tag inside a comment and a header tag must not count as the head; without one, the
  // element follows the html tag, else the doctype, else it comes first.
  const Case cases[] = {
      {"<!doctype html><html><HEAD lang=\"ko\"><meta charset=\"UTF-8\"><script>x()</script>",
       "<!doctype html><html><HEAD lang=\"ko\">"},
      {"<!-- <head> in a comment --><html><head><title>t</title>", "<!-- <head> in a comment --><html><head>"},
      {"<html><header></header><body>", "<html>"},
      {"<!DOCTYPE html><p>no head</p>", "<!DOCTYPE html>"},
      {"<p>bare</p>", ""},
  };
  for (const auto& c : cases) {
    const auto out = with_csp_meta(c.html, "default-src 'self' data:;");
    // Only the prefix's length marks where the page resumes, so each prefix must match its html
    // exactly.
    EXPECT_EQ(
        out, std::string(c.expected_prefix) + std::string(kMeta) + std::string(c.html.substr(c.expected_prefix.size())))
        << c.html;
  }
}

TEST(CspMeta, PolicyCannotBreakOutOfTheAttribute) {
  // Escaping the ampersand after the quote would give &amp;quot; instead of &quot;.
  EXPECT_EQ(with_csp_meta("<head>", "a\"><script>b&"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;&gt;&lt;script&gt;b&amp;\">");
}

}  // namespace
}  // namespace tovanta::platform::qt
