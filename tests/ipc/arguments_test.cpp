/*
 * Sends good and bad bodies to commands through the IPC fixture and compares the complete reply
 * text. The handlers registered in the fixture return the decoded values a case wants to see, so
 * an accepted body shows its result and a rejected one shows which parameter failed and why. Each
 * row of the three lists at the end runs as a test of its own. The record types come with a schema
 * that supplies their JSON keys, their field order and the name used in error texts, so a change
 * to a schema can change the expected replies.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.h"
#include "ipc_fixture.h"

// Records as their subsystems declare them (only the fields these tests need).
namespace tovanta::ipc::testing {

// The zero defaults do not make a field optional when decoding: an object without "bottom" is
// rejected with "missing field `bottom`".
struct HitRegion {
  double left = 0, top = 0, right = 0, bottom = 0;
};
// Even with a single field this is read as a record: {"sessionId":"s1"} and ["s2"] are accepted,
// while the bare string "s1" is rejected.
struct NativeStartTransferOptions {
  std::string session_id;
};
struct ConfirmDialogOptions {
  std::string message;
  // An absent key and an explicit null both leave this empty, so a handler cannot tell the two
  // apart.
  std::optional<std::string> title;
};

}  // namespace tovanta::ipc::testing

namespace tovanta::json {

// The specialisation has to stand in the namespace of the primary template and come before the
// first use that decodes the type, which is why the file leaves tovanta::ipc here and enters it
// again below.
template <>
struct RecordSchema<ipc::testing::HitRegion> {
  using R = ipc::testing::HitRegion;
  static constexpr std::string_view name = "HitRegion";
  // The order here is the meaning of the array form: [5,6,7,8.5] is read as left 5, top 6, right
  // 7, bottom 8.5. Swapping two entries would leave objects unchanged but silently change what
  // arrays mean.
  static constexpr auto fields = std::tuple{record_field("left", &R::left), record_field("top", &R::top),
                                            record_field("right", &R::right), record_field("bottom", &R::bottom)};
};
template <>
struct RecordSchema<ipc::testing::NativeStartTransferOptions> {
  using R = ipc::testing::NativeStartTransferOptions;
  static constexpr std::string_view name = "NativeStartTransferOptions";
  // The JSON key differs from the member name, and the key is what callers must send.
  static constexpr auto fields = std::tuple{record_field("sessionId", &R::session_id)};
};
template <>
struct RecordSchema<ipc::testing::ConfirmDialogOptions> {
  using R = ipc::testing::ConfirmDialogOptions;
  static constexpr std::string_view name = "ConfirmDialogOptions";
  // Nothing here marks the title as optional; that follows from its member being a std::optional.
  static constexpr auto fields = std::tuple{record_field("message", &R::message), record_field("title", &R::title)};
};

}  // namespace tovanta::json

namespace tovanta::ipc {
namespace {

using testing::ConfirmDialogOptions;
using testing::HitRegion;
using testing::NativeStartTransferOptions;

// The body is either JSON or raw bytes, and the same command can be given both, since the kind of
// body alone can decide the reply.
struct ArgumentCase {
  const char* command;
  Body body;
  const char* expected;  // the reply text, or "rejected: " and the error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase. Without it a failing row would be printed as the raw bytes of the struct. A bytes
// body is shown only as the word "bytes".
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.command << " with " << (std::holds_alternative<Json>(c.body) ? std::get<Json>(c.body).dump() : "bytes");
}

// WithParamInterface adds GetParam() to a fixture that already has a base of its own.
class ArgumentTest : public testing::IpcTest, public ::testing::WithParamInterface<ArgumentCase> {
 protected:
  void SetUp() override {
    // Each handler echoes what it decoded.
    commands.add_sync("logging_get_recent", params(optional_arg<std::uint32_t>("count")),
                      [](std::optional<std::uint32_t> count) -> Result<Json> { return count ? Json(*count) : Json(); });
    commands.add_sync("file_exists", params(arg<std::string>("path")),
                      [](std::string path) -> Result<Json> { return Json(path); });
    // Registered without params(), so there is nothing to decode and no body can be rejected.
    commands.add_sync("input_blocker_is_blocked", []() -> Result<bool> { return false; });
    // The coroutine handlers take their arguments by value, so the values live in the coroutine
    // frame. A reference could dangle if the coroutine were resumed after the caller's values are
    // gone.
    commands.add_async("webview_eval", params(arg<std::string>("webviewLabel"), arg<std::string>("script")),
                       [](std::string label, std::string script) -> async::Task<Result<Json>> {
                         co_return Json{label, script};
                       });
    commands.add_async("floatingbar_set_hit_regions",
                       params(arg<std::string>("label"), arg<std::vector<HitRegion>>("regions")),
                       [](std::string, std::vector<HitRegion> regions) -> async::Task<Result<Json>> {
                         // Started as an array because a default Json is null: an empty list of
                         // regions should come back as [].
                         Json out = Json::array();
                         // The fields are written by name in a fixed order, so the reply shows
                         // where each value ended up, whichever form it came in. They are doubles,
                         // so an integer 1 comes back as 1.0.
                         for (const auto& r : regions) out.push_back({r.left, r.top, r.right, r.bottom});
                         co_return out;
                       });
    commands.add_async(
        "ft_native_rtc_start_sender_transfer", params(arg<NativeStartTransferOptions>("options")),
        [](NativeStartTransferOptions options) -> async::Task<Result<Json>> { co_return Json(options.session_id); });
    commands.add_async("show_confirm_dialog", params(arg<ConfirmDialogOptions>("options")),
                       [](ConfirmDialogOptions options) -> async::Task<Result<Json>> {
                         // A missing title is written as null instead of being left out, so the
                         // reply always has two places.
                         co_return Json{options.message, options.title ? Json(*options.title) : Json()};
                       });
  }
};

// The texts must match in full, so wording, quoting and number format all count as part of the
// behaviour under test.
TEST_P(ArgumentTest, DecodesOrRejectsWithTheExactText) {
  const ArgumentCase& c = GetParam();
  EXPECT_EQ(answer(c.command, c.body), c.expected);
}

const Bytes kSomeBytes{0x01, 0x02};

// A missing key, a null, and a JSON body that is not an object all count as "not given". A value
// that is present must still fit: "5" has the wrong type, and -1 is an integer outside u32, which
// gives "invalid value" instead of "invalid type". A bytes body is an error even for an optional
// argument.
INSTANTIATE_TEST_SUITE_P(
    OptionalArguments, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"logging_get_recent", Json::object(), "null"},
        ArgumentCase{"logging_get_recent", Json{{"count", nullptr}}, "null"},
        ArgumentCase{"logging_get_recent", Json::array({1, 2}), "null"},
        ArgumentCase{"logging_get_recent", Json("text"), "null"},
        ArgumentCase{"logging_get_recent", Json{{"count", 5}, {"unknown", true}}, "5"},
        ArgumentCase{"logging_get_recent", Json{{"count", "5"}},
                     "rejected: invalid args `count` for command `logging_get_recent`: invalid type: string \"5\", "
                     "expected u32"},
        ArgumentCase{"logging_get_recent", Json{{"count", -1}},
                     "rejected: invalid args `count` for command `logging_get_recent`: invalid value: integer `-1`, "
                     "expected u32"},
        ArgumentCase{"logging_get_recent", kSomeBytes,
                     "rejected: invalid args `count` for command `logging_get_recent`: command logging_get_recent "
                     "expected a value for key count but the IPC call used a bytes payload"},
        // A command without JSON arguments ignores its body.
        ArgumentCase{"input_blocker_is_blocked", kSomeBytes, "false"},
        ArgumentCase{"input_blocker_is_blocked", Json("anything"), "false"}));

// The non-object body that an optional argument tolerates is reported here as a missing key. Keys
// match by exact case, so "Path" does not supply "path". A null does count as present, and fails
// on its type instead of as missing.
INSTANTIATE_TEST_SUITE_P(
    RequiredArguments, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"file_exists", Json{{"path", "C:/a.txt"}}, R"("C:/a.txt")"},
        ArgumentCase{"file_exists", Json::object(),
                     "rejected: invalid args `path` for command `file_exists`: command file_exists missing required "
                     "key path"},
        ArgumentCase{"file_exists", Json::array({"C:/a.txt"}),
                     "rejected: invalid args `path` for command `file_exists`: command file_exists missing required "
                     "key path"},
        ArgumentCase{"file_exists", Json{{"Path", "C:/a.txt"}},
                     "rejected: invalid args `path` for command `file_exists`: command file_exists missing required "
                     "key path"},
        ArgumentCase{"file_exists", Json{{"path", nullptr}},
                     "rejected: invalid args `path` for command `file_exists`: invalid type: null, expected a string"},
        ArgumentCase{"file_exists", kSomeBytes,
                     "rejected: invalid args `path` for command `file_exists`: command file_exists expected a value "
                     "for key path but the IPC call used a bytes payload"},
        // Decoding stops at the first parameter that fails.
        ArgumentCase{"webview_eval", Json::object(),
                     "rejected: invalid args `webviewLabel` for command `webview_eval`: command webview_eval missing "
                     "required key webviewLabel"},
        ArgumentCase{"webview_eval", Json{{"webviewLabel", 1}, {"script", 2}},
                     "rejected: invalid args `webviewLabel` for command `webview_eval`: invalid type: integer `1`, "
                     "expected a string"},
        ArgumentCase{"webview_eval", Json{{"webviewLabel", "tab"}, {"script", false}},
                     "rejected: invalid args `script` for command `webview_eval`: invalid type: boolean `false`, "
                     "expected a string"},
        ArgumentCase{"webview_eval", Json{{"webviewLabel", "tab"}, {"script", "1+1"}}, R"(["tab","1+1"])"}));

// Objects are matched by key in any order, arrays by position with exactly as many elements as the
// record has fields: for HitRegion, 2 elements and 5 elements fail with different texts. Integers
// are accepted for a double, but the string "4" is not. An error inside a list names the
// parameter, not the index of the bad element.
INSTANTIATE_TEST_SUITE_P(
    Records, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"floatingbar_set_hit_regions",
                     Json::parse(R"({"label":"floatingBar","regions":[{"bottom":4,"right":3,"top":2,"left":1},
                                                                          [5,6,7,8.5]]})"),
                     "[[1.0,2.0,3.0,4.0],[5.0,6.0,7.0,8.5]]"},
        ArgumentCase{"floatingbar_set_hit_regions", Json::parse(R"({"label":"floatingBar","regions":[[1,2]]})"),
                     "rejected: invalid args `regions` for command `floatingbar_set_hit_regions`: invalid length 2, "
                     "expected struct HitRegion with 4 elements"},
        ArgumentCase{"floatingbar_set_hit_regions", Json::parse(R"({"label":"floatingBar","regions":[[1,2,3,4,5]]})"),
                     "rejected: invalid args `regions` for command `floatingbar_set_hit_regions`: invalid length 5, "
                     "expected fewer elements in array"},
        ArgumentCase{"floatingbar_set_hit_regions", Json::parse(R"({"label":"floatingBar","regions":[7]})"),
                     "rejected: invalid args `regions` for command `floatingbar_set_hit_regions`: invalid type: "
                     "integer `7`, expected struct HitRegion"},
        ArgumentCase{"floatingbar_set_hit_regions",
                     Json::parse(R"({"label":"floatingBar","regions":[{"left":1,"top":2,"right":3}]})"),
                     "rejected: invalid args `regions` for command `floatingbar_set_hit_regions`: missing field "
                     "`bottom`"},
        ArgumentCase{"floatingbar_set_hit_regions",
                     Json::parse(R"({"label":"floatingBar","regions":[{"left":1,"top":2,"right":3,"bottom":"4"}]})"),
                     "rejected: invalid args `regions` for command `floatingbar_set_hit_regions`: invalid type: "
                     "string \"4\", expected f64"},
        ArgumentCase{"ft_native_rtc_start_sender_transfer", Json::parse(R"({"options":{"sessionId":"s1"}})"),
                     R"("s1")"},
        ArgumentCase{"ft_native_rtc_start_sender_transfer", Json::parse(R"({"options":["s2"]})"), R"("s2")"},
        ArgumentCase{"ft_native_rtc_start_sender_transfer", Json::parse(R"({"options":"s1"})"),
                     "rejected: invalid args `options` for command `ft_native_rtc_start_sender_transfer`: invalid "
                     "type: string \"s1\", expected struct NativeStartTransferOptions"},
        ArgumentCase{"ft_native_rtc_start_sender_transfer", Json::parse(R"({"options":[]})"),
                     "rejected: invalid args `options` for command `ft_native_rtc_start_sender_transfer`: invalid "
                     "length 0, expected struct NativeStartTransferOptions with 1 element"},
        ArgumentCase{"ft_native_rtc_start_sender_transfer", Json::parse(R"({"options":true})"),
                     "rejected: invalid args `options` for command `ft_native_rtc_start_sender_transfer`: invalid "
                     "type: boolean `true`, expected struct NativeStartTransferOptions"},
        ArgumentCase{"ft_native_rtc_start_sender_transfer", Json::parse(R"({"options":null})"),
                     "rejected: invalid args `options` for command `ft_native_rtc_start_sender_transfer`: invalid "
                     "type: null, expected struct NativeStartTransferOptions"},
        // An optional field may be absent or null in the object form, but still takes its place in the array form.
        ArgumentCase{"show_confirm_dialog", Json::parse(R"({"options":{"message":"Quit?"}})"), R"(["Quit?",null])"},
        ArgumentCase{"show_confirm_dialog", Json::parse(R"({"options":{"message":"Quit?","title":null}})"),
                     R"(["Quit?",null])"},
        ArgumentCase{"show_confirm_dialog", Json::parse(R"({"options":["Quit?","Tovanta"]})"),
                     R"(["Quit?","Tovanta"])"},
        ArgumentCase{"show_confirm_dialog", Json::parse(R"({"options":["Quit?"]})"),
                     "rejected: invalid args `options` for command `show_confirm_dialog`: invalid length 1, expected "
                     "struct ConfirmDialogOptions with 2 elements"}));

}  // namespace
}  // namespace tovanta::ipc
