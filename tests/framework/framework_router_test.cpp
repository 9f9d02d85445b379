// The framework router on the fake shell: which calls are admitted and answered, windows and child web views that
// pages create, logical units at a scale of 1.5, the app folders, resources and listeners per page, and closing.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/page_origin.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_user_folders.h"
#include "fakes/temp_dir.h"
#include "framework/routes.h"

namespace tovanta::framework {
namespace {

// One delivery to a page, with the payload as JSON text. The handler is the number the page gave
// when it registered, so tests can tell listeners on the same page apart.
struct Sent {
  std::string page;
  std::string event;
  std::string payload;
  std::uint64_t handler = 0;
  bool operator==(const Sent&) const = default;
};

// A call's answer, with the error_or that GCC 12's std::expected lacks.
struct Outcome : Result<Json> {
  // Left implicit so that call can return the router's result directly.
  Outcome(Result<Json> r) : Result<Json>(std::move(r)) {}
  // Answers the fallback on success, so comparing error_or("") with an expected message fails if
  // the call unexpectedly succeeded. Unlike error(), it may be called on a success.
  std::string error_or(std::string fallback) const { return has_value() ? fallback : error(); }
};

// Given to both the permissions and the services, so that path resolution and the file scope
// agree. $APPCONFIG and $APPDATA name the same folder.
const config::ScopeFolders kFolders = {{"$APPCONFIG", "/home/t/.config/com.halvorn.app"},
                                       {"$APPDATA", "/home/t/.config/com.halvorn.app"},
                                       {"$APPLOCALDATA", "/home/t/.local/share/com.halvorn.app"},
                                       {"$APPCACHE", "/home/t/.cache/com.halvorn.app"},
                                       {"$APPLOG", "/home/t/.local/share/com.halvorn.app/logs"}};

// Builds a router with the application's real capability set over a fake shell. Requests go in
// through call; what the router sends to pages collects in sent, and window effects are read from
// app.
class FrameworkTest : public ::testing::Test {
 protected:
  // Declared before services and router, so it is destroyed after them: services keeps a plain
  // pointer to it, and the router's callback appends to sent.
  fakes::FakeAppHandle app;
  std::vector<Sent> sent;
  std::shared_ptr<FrameworkServices> services = std::make_shared<FrameworkServices>();
  std::shared_ptr<FrameworkRouter> router;
  const std::string origin = config::shell_page_origin().origin();

  void SetUp() override {
    auto permissions =
        config::WindowPermissions::create(config::app_capability_set(), config::shell_page_origin(), kFolders);
    // Failing here keeps the test body from running without a router. The streamed error() is
    // evaluated only on failure, when there is an error to read.
    ASSERT_TRUE(permissions) << permissions.error();
    router = std::make_shared<FrameworkRouter>(
        std::make_shared<const config::WindowPermissions>(std::move(*permissions)),
        [this](const std::string& page, const std::string& event, const std::string& payload, std::uint64_t handler) {
          sent.push_back({page, event, payload, handler});
        });
    services->app = &app;
    services->app_origin = origin;
    services->app_folders = kFolders;
    services->user_folders = std::make_shared<fakes::FakeUserFolders>();
    services->package.version = "0.7.0";
    services->relay = [this](const std::string& source, const std::string& event, const std::string& payload,
                             const std::optional<std::string>& target) {
      // Events without a target go on to the shell, where native listeners hear them; targeted
      // ones stop here. The payload arrives as text and must be valid JSON, since the parse result
      // is dereferenced unchecked.
      if (!target) app.page_emit(source, event, *parse_json(payload, DuplicateKeys::allow_last_wins));
    };
    // Stands in for a decoder by returning the input bytes as the pixels of a 1x1 image. Image
    // tests can therefore predict the pixels from the bytes they supply.
    services->decode_image = [](std::span<const std::uint8_t> bytes) -> Result<config::RgbaImage> {
      return config::RgbaImage{1, 1, {bytes.begin(), bytes.end()}};
    };
    add_framework_routes(router, services);
    app.add_window("main");
    // A window that no capability covers, used to show refusals.
    app.add_window("rogue");
  }

  // The label is the calling window, which decides admission. A command aimed at another window
  // names it in the arguments instead. An empty page means the application's own index page.
  Outcome call(const std::string& label, const std::string& command, Json args = Json::object(),
               std::string page = "") {
    if (page.empty()) page = origin + "/index.html";
    return router->route({label, page, command, std::move(args)});
  }

  static Json logical(double x, double y) { return {{"Logical", {{"x", x}, {"y", y}}}}; }
  static Json logical_size(double w, double h) { return {{"Logical", {{"width", w}, {"height", h}}}}; }

  // Registers a page listener and answers its registration id.
  std::uint64_t listen(const std::string& page, const std::string& event, std::optional<std::string> target,
                       std::uint64_t handler) {
    Json args{{"event", event}, {"handler", handler}};
    // The key is left out when there is no target, which makes the listener hear the event
    // whatever label it is aimed at.
    if (target) args["target"] = *target;
    auto id = call(page, "plugin:event|listen", args);
    EXPECT_TRUE(id) << id.error();
    // Zero follows a failure that the expectation above has already reported.
    return id ? id->get<std::uint64_t>() : 0;
  }

  Outcome create_window(const std::string& label, Json options) {
    // Creation is requested from main, the window that holds the permission, whatever the new
    // label is.
    return call("main", "plugin:webview|create_webview_window", {{"label", label}, {"options", std::move(options)}});
  }
};

TEST_F(FrameworkTest, EveryGrantedFrameworkCommandHasAHandlerOrIsUnsupported) {
  // The command list comes from the capability itself, so granting a new command without adding a
  // handler or marking it unsupported fails here.
  auto granted = config::resolve_permissions(config::app_capability_set().capabilities.at(0));
  ASSERT_TRUE(granted);
  EXPECT_TRUE(router->check_complete(granted->allowed));

  // Needs neither permissions nor a send callback, because nothing is routed through it. With show
  // as its one handler, the check answers with the missing window|hide.
  FrameworkRouter bare(nullptr, {});
  bare.add("window", "show", [](const CallContext&, const Json&) -> Result<Json> { return Json(); });
  EXPECT_EQ(bare.check_complete({{"window", {"show", "hide"}}, {"fs", {"read_file"}}}),
            Status(fail("granted command plugin:window|hide has no handler")));
}

TEST_F(FrameworkTest, RoutingAdmitsThenHandles) {
  struct Case {
    std::string label;
    std::string command;
    Json args;
    std::optional<std::string> error;  // none: answered
    std::string page = "";
  };
  // The rows cover refusal before a handler is reached, commands granted but unsupported, and
  // errors from admitted commands. The row with a foreign page shows that main's label is not
  // enough: the page's origin counts too. The "nobody" row is admitted and then fails because its
  // target does not exist.
  const std::vector<Case> cases = {
      {"main", "plugin:window|set_position", {{"value", logical(10, 20)}}, std::nullopt},
      {"rogue",
       "plugin:window|set_position",
       {{"value", logical(10, 20)}},
       "command plugin:window|set_position not allowed on window \"rogue\": no capability covers it from this page"},
      {"main",
       "plugin:window|set_shadow",
       {{"value", false}},
       "command plugin:window|set_shadow not allowed on window \"main\": not granted"},
      {"main",
       "plugin:global-shortcut|register",
       {{"shortcut", "Ctrl+A"}},
       "command plugin:global-shortcut|register not allowed on window \"main\": not granted"},
      {"main", "plugin:menu|new", Json::object(), "menu|new is not supported by this shell"},
      {"main", "plugin:tray|new", Json::object(), "tray|new is not supported by this shell"},
      {"main", "plugin:app|register_listener", Json::object(), "app|register_listener is not supported by this shell"},
      {"main", "plugin:window|activity_name", Json::object(), "window|activity_name is not supported by this shell"},
      {"main", "plugin:window|scene_identifier", Json::object(),
       "window|scene_identifier is not supported by this shell"},
      {"rogue",
       "plugin:event|emit",
       {{"event", "x"}},
       "command plugin:event|emit not allowed on window \"rogue\": no capability covers it from this page"},
      {"rogue",
       "plugin:event|listen",
       {{"event", "x"}, {"handler", 1}},
       "command plugin:event|listen not allowed on window \"rogue\": no capability covers it from this page"},
      {"main", "plugin:window|show", Json::object(),
       "command plugin:window|show not allowed on window \"main\": no capability covers it from this page",
       "https://elsewhere.example/"},
      {"main", "plugin:window|set_title", {{"value", "A"}, {"label", "nobody"}}, "window not found"},
      {"main",
       "plugin:event|emit",
       {{"event", "bad name"}},
       "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
  };
  for (const auto& c : cases) {
    auto result = call(c.label, c.command, c.args, c.page);
    if (!c.error) {
      EXPECT_TRUE(result) << c.label << " " << c.command << ": " << result.error();
    } else {
      EXPECT_EQ(result.error_or(""), *c.error) << c.label << " " << c.command;
    }
  }
  // The refused request used the same values as the admitted one, so the untouched second window
  // proves that refusal comes before any effect.
  EXPECT_EQ(app.fake_window("main")->current_bounds.position, (platform::PhysicalPosition{10, 20}));
  EXPECT_EQ(app.fake_window("rogue")->current_bounds.position, (platform::PhysicalPosition{0, 0}));
}

TEST_F(FrameworkTest, CreatedWindowsComeFromTheApplicationsPages) {
  struct Case {
    std::string label;
    std::string url;
    std::string outcome;  // the page key, or the error
  };
  // The page key drops the origin, the leading slash and the fragment but keeps the query: the
  // stopwatch row ends at ?x=1. An address starting with // names another host, so it is refused
  // although a single leading slash is accepted.
  const std::vector<Case> cases = {
      {"timer", "src/orvel/ui/timer.html?mode=countdown&s=5", "src/orvel/ui/timer.html?mode=countdown&s=5"},
      {"stopwatch", origin + "/src/orvel/ui/stopwatch.html?x=1#top", "src/orvel/ui/stopwatch.html?x=1"},
      {"trash", "/src/orvel/ui/trash.html", "src/orvel/ui/trash.html"},
      {"bad label", "index.html", "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"main", "index.html", "a window with label `main` already exists"},
      {"outside", "https://elsewhere.example/timer.html",
       "window pages must be pages of the application: https://elsewhere.example/timer.html"},
      {"protocol-relative", "//elsewhere.example/a.html",
       "window pages must be pages of the application: //elsewhere.example/a.html"},
      {"script", "javascript:alert(1)", "window pages must be pages of the application: javascript:alert(1)"},
  };
  for (const auto& c : cases) {
    // This number marks the created event and the next one the error event, so the message shows
    // which of the two was sent.
    const auto handler = sent.size() + 100;
    // Both listeners must be in place before the request, because the outcome event is sent while
    // the window is being created. They are targeted at the new label, so earlier cases' listeners
    // stay silent.
    listen("main", "orvel://created", c.label, handler);
    listen("main", "orvel://error", c.label, handler + 1);
    sent.clear();
    auto made = create_window(c.label, {{"url", c.url}});
    auto window = app.fake_window(c.label);
    // An existing window is not enough: for the label main the fake has one, but the request
    // failed and the error branch must be taken.
    if (made && window && window->definition.create == false) {
      EXPECT_EQ(window->definition.page, c.outcome) << c.label;
      EXPECT_EQ(sent, (std::vector<Sent>{{"main", "orvel://created", "null", handler}})) << c.label;
    } else {
      EXPECT_EQ(made.error_or("(created)"), c.outcome) << c.label;
      // The error event carries the same text as the reply, encoded as a JSON string.
      EXPECT_EQ(sent, (std::vector<Sent>{{"main", "orvel://error", json_text(Json(c.outcome)), handler + 1}}))
          << c.label;
    }
  }
}

TEST_F(FrameworkTest, CreationOptionsBecomeTheWindowsSettings) {
  ASSERT_TRUE(create_window("timer", {{"url", "src/orvel/ui/timer.html"},
                                      {"width", 300},
                                      {"height", 120},
                                      {"alwaysOnTop", true},
                                      {"skipTaskbar", true},
                                      {"decorations", false},
                                      {"transparent", true},
                                      {"shadow", false},
                                      {"devtools", true},
                                      {"theme", "dark"},
                                      {"backgroundColor", "#00000000"}}));
  // Safe to dereference because the creation was asserted above.
  const auto& d = app.fake_window("timer")->definition;
  EXPECT_EQ(d.size, (config::LogicalSize{300, 120}));
  EXPECT_TRUE(d.always_on_top && d.skip_taskbar && d.transparent);
  EXPECT_FALSE(d.decorations || d.shadow);
  // The option asked for true, so the request is accepted and this setting overridden rather than
  // refused.
  EXPECT_EQ(d.devtools, false) << "developer tools only where allowed";
  EXPECT_EQ(d.theme, config::Theme::dark);
  EXPECT_EQ(d.background_color, "#00000000");
  auto decorated = call("main", "plugin:window|is_decorated", {{"label", "timer"}});
  // The fallback is the opposite of the expected value, so a failed call cannot pass as an
  // undecorated window.
  EXPECT_EQ(decorated.value_or(true), false);

  // An option that cannot be honoured fails the whole creation instead of being dropped silently.
  EXPECT_EQ(create_window("agent", {{"url", "index.html"}, {"userAgent", "X"}}).error_or(""),
            "window option `userAgent` is refused: the windows share one web profile");
  EXPECT_EQ(create_window("typed", {{"url", "index.html"}, {"width", "wide"}}).error_or(""),
            "invalid window option `width`: invalid type: string \"wide\", expected f64");
}

TEST_F(FrameworkTest, LogicalValuesBecomePhysicalAtTheWindowsScale) {
  auto timer = app.add_window("timer");
  timer->scale = 1.5;
  ASSERT_TRUE(call("main", "plugin:window|set_position", {{"label", "timer"}, {"value", logical(1500, 900)}}));
  // 1500 times 1.5 is 2250 and 900 times 1.5 is 1350.
  EXPECT_EQ(timer->current_bounds.position, (platform::PhysicalPosition{2250, 1350}));
  auto outer = call("main", "plugin:window|outer_position", {{"label", "timer"}});
  // Positions are answered in physical units, so the numbers differ from the logical ones that
  // were set.
  EXPECT_EQ(outer.value_or(Json()), (Json{{"x", 2250}, {"y", 1350}}));

  // Half away from zero, in both directions; a size never goes below 0.
  ASSERT_TRUE(call("timer", "plugin:window|set_position", {{"value", logical(-0.5, 0.5)}}));
  // -0.5 times 1.5 is -0.75, which rounds to -1; 0.5 gives 0.75, which rounds to 1. Positions may
  // be negative.
  EXPECT_EQ(timer->current_bounds.position, (platform::PhysicalPosition{-1, 1}));
  ASSERT_TRUE(call("timer", "plugin:window|set_size", {{"value", logical_size(201, -4)}}));
  // 201 times 1.5 is 301.5, which rounds up to 302. A height of -4 would give -6 and is raised to
  // 0.
  EXPECT_EQ(timer->current_bounds.size, (platform::PhysicalSize{302, 0}));
  ASSERT_TRUE(call("timer", "plugin:window|set_position", {{"value", {{"Physical", {{"x", 7}, {"y", 9}}}}}}));
  // Physical values are taken as they are, without the scale of 1.5.
  EXPECT_EQ(timer->current_bounds.position, (platform::PhysicalPosition{7, 9}));
  // A bare pair is refused because its unit is unknown.
  EXPECT_EQ(call("timer", "plugin:window|set_position", {{"value", {{"x", 1}}}}).error_or(""),
            "invalid position: expected {\"Logical\": ...} or {\"Physical\": ...}");
}

TEST_F(FrameworkTest, UserAttentionIsSetAndClearedByNull) {
  auto main = app.fake_window("main");
  ASSERT_TRUE(call("main", "plugin:window|request_user_attention", {{"value", "critical"}}));
  EXPECT_EQ(main->attention, platform::UserAttention::critical);
  // An explicit null withdraws the request, so the stored value becomes empty.
  ASSERT_TRUE(call("main", "plugin:window|request_user_attention", {{"value", nullptr}}));
  EXPECT_EQ(main->attention, std::nullopt);
  EXPECT_EQ(call("main", "plugin:window|request_user_attention", {{"value", "loud"}}).error_or(""),
            "unknown user attention type: loud");
  ASSERT_TRUE(call("main", "plugin:window|set_skip_taskbar", {{"value", true}}));
  EXPECT_TRUE(main->style().skip_taskbar);
}

TEST_F(FrameworkTest, MonitorsCarryWorkAreaAndScale) {
  // The second screen has no name and starts at x 2880, where the first ends. The first loses 40
  // pixels of height to its work area, so swapping the two rectangles would show.
  app.monitor_list = {platform::Monitor{"DP-1", {{0, 0}, {2880, 1620}}, {{0, 0}, {2880, 1580}}, 1.5},
                      platform::Monitor{std::nullopt, {{2880, 0}, {1920, 1080}}, {{2880, 0}, {1920, 1080}}, 1.0}};
  auto all = call("main", "plugin:window|available_monitors");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0],
            (Json{{"name", "DP-1"},
                  {"position", {{"x", 0}, {"y", 0}}},
                  {"size", {{"width", 2880}, {"height", 1620}}},
                  {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 2880}, {"height", 1580}}}}},
                  {"scaleFactor", 1.5}}));
  // x 3000 lies past the first screen's right edge at 2880 and inside the second, which runs to
  // 4800.
  EXPECT_EQ(
      call("main", "plugin:window|monitor_from_point", {{"x", 3000}, {"y", 10}}).value_or(Json())["position"]["x"],
      2880);
  // A point on no screen is answered with null, not an error. The fallback 1 is not null, so a
  // failed call does not pass.
  EXPECT_TRUE(call("main", "plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}).value_or(1).is_null());
}

TEST_F(FrameworkTest, AppFoldersAreTheFileSystemScopesFolders) {
  for (const auto& [name, variable] :
       std::vector<std::pair<std::string, std::string>>{{"AppConfig", "$APPCONFIG"},
                                                        {"AppData", "$APPDATA"},
                                                        {"AppLocalData", "$APPLOCALDATA"},
                                                        {"AppCache", "$APPCACHE"},
                                                        {"AppLog", "$APPLOG"}}) {
    auto folder = call("main", "plugin:path|resolve_directory", {{"directory", name}});
    ASSERT_TRUE(folder) << name << ": " << folder.error();
    // Compared with the table the permissions were built from, so a page is told the same folder
    // that its file access is judged by.
    EXPECT_EQ(*folder, kFolders.at(variable)) << name;
  }
  // The appended path is normalised by its text: "a/.." cancels out and leaves b.json.
  EXPECT_EQ(call("main", "plugin:path|resolve_directory", {{"directory", "AppData"}, {"path", "a/../b.json"}})
                .value_or(Json()),
            "/home/t/.config/com.halvorn.app/b.json");
  // This folder comes from the fake user folders and not from kFolders.
  EXPECT_EQ(call("main", "plugin:path|resolve_directory", {{"directory", "Download"}}).value_or(Json()),
            "/home/teacher/Downloads");
  EXPECT_EQ(call("main", "plugin:path|resolve_directory", {{"directory", "Nowhere"}}).error_or(""),
            "unknown folder: Nowhere");
}

TEST_F(FrameworkTest, PathHelpers) {
  struct Case {
    std::string command;
    Json args;
    Json answer;  // a string is the error text when `ok` is false
    bool ok = true;
  };
  // A later absolute part restarts a join, so "a" and "/b" give "/b". The extension is the last
  // one without its dot, gz for b.tar.gz, and a trailing slash does not change the base name. The
  // root has no parent, which is an error rather than an empty answer.
  const std::vector<Case> cases = {
      {"join", {{"paths", {"/a", "b/", "../c"}}}, "/a/c"},
      {"join", {{"paths", {"a", "/b"}}}, "/b"},
      {"normalize", {{"path", "/a/./b//c/"}}, "/a/b/c"},
      {"dirname", {{"path", "/a/b.txt"}}, "/a"},
      {"dirname", {{"path", "/"}}, "the path has no parent folder", false},
      {"extname", {{"path", "/a/b.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/b"}}, "the path has no extension", false},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "/a/b.txt/"}}, "b.txt"},
      {"is_absolute", {{"path", "a/b"}}, false},
  };
  for (const auto& c : cases) {
    auto result = call("main", "plugin:path|" + c.command, c.args);
    if (c.ok) {
      // A failure is turned into a "(failed)" string, so the mismatch prints the error text. The
      // fallback is built even on success, which is why it uses error_or and not error().
      EXPECT_EQ(result.value_or(Json("(failed) " + result.error_or(""))), c.answer) << c.command << c.args;
    } else {
      EXPECT_EQ(result.error_or(""), c.answer.get<std::string>()) << c.command << c.args;
    }
  }
}

TEST_F(FrameworkTest, ResourceIdsWorkOnlyFromTheirWindow) {
  app.add_window("timer");
  // Two pixels by one need eight bytes, four for each pixel.
  auto rid = call("main", "plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(rid) << rid.error();
  const auto id = rid->get<ResourceId>();
  EXPECT_EQ(call("main", "plugin:image|size", {{"rid", id}}).value_or(Json()), (Json{{"width", 2}, {"height", 1}}));
  // Another window's id and a closed id give the same message, so the answer does not reveal that
  // the id exists elsewhere.
  const std::string invalid = "resource id " + std::to_string(id) + " is invalid";
  EXPECT_EQ(call("timer", "plugin:image|rgba", {{"rid", id}}).error_or(""), invalid);
  EXPECT_EQ(call("timer", "plugin:resources|close", {{"rid", id}}).error_or(""), invalid);
  // Still readable by its owner, so the refused close from timer released nothing.
  EXPECT_EQ(call("main", "plugin:image|rgba", {{"rid", id}}).value_or(Json()), (Json{1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(call("main", "plugin:resources|close", {{"rid", id}}));
  EXPECT_EQ(call("main", "plugin:image|rgba", {{"rid", id}}).error_or(""), invalid);
  // One pixel needs four bytes; three are refused before an image is stored.
  EXPECT_EQ(call("main", "plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}).error_or(""),
            "invalid RGBA data: 3 bytes for 1x1 pixels");
}

TEST_F(FrameworkTest, ImagePathsPassTheFileSystemScope) {
  // Lies inside a folder the application otherwise uses, so the refusal must come from a rule for
  // this subfolder.
  const std::string denied = kFolders.at("$APPLOCALDATA") + "/EBWebView/Default/Cookies";
  EXPECT_EQ(call("main", "plugin:image|from_path", {{"path", denied}}).error_or(""), "forbidden path: " + denied);
  // The refusal names the path as the scope judged it.
  const std::string stepping = kFolders.at("$APPLOCALDATA") + "/x/../EBWebView/a.png";
  // The "x/.." step is resolved before the rules apply, so a detour does not hide the denied
  // folder.
  EXPECT_EQ(call("main", "plugin:image|from_path", {{"path", stepping}}).error_or(""),
            "forbidden path: " + kFolders.at("$APPLOCALDATA") + "/EBWebView/a.png");
  // A relative path is refused as it stands; it is not joined to a working folder.
  EXPECT_EQ(call("main", "plugin:image|from_path", {{"path", "relative.png"}}).error_or(""),
            "forbidden path: relative.png");
  // A readable path outside the denied folder reaches the decoder.
  EXPECT_EQ(call("main", "plugin:image|from_path", {{"path", "/nonexistent/x.png"}}).error_or(""),
            "failed to read the image /nonexistent/x.png");
  // A picture is read through a link to it as from the file itself.
  const fakes::TempDir pictures{"tovanta-pictures"};
  // The fake decoder returns these four bytes as the pixels, hence 97 to 100 below, the codes of a
  // to d.
  fakes::write_text(pictures.root() / "p.raw", "abcd");
  std::filesystem::create_symlink(pictures.root() / "p.raw", pictures.root() / "link.raw");
  for (const auto* name : {"p.raw", "link.raw"}) {
    auto rid = call("main", "plugin:image|from_path", {{"path", (pictures.root() / name).string()}});
    ASSERT_TRUE(rid) << rid.error();
    EXPECT_EQ(call("main", "plugin:image|rgba", {{"rid", *rid}}).value_or(Json()), (Json{97, 98, 99, 100}));
  }
}

TEST_F(FrameworkTest, AReloadedPageLosesItsResourcesAndListeners) {
  std::vector<std::string> native;
  // Registered on the shell and not through a page, so it is unaffected when main's page restarts.
  app.listen("tick", [&](const platform::AppEvent& e) { native.push_back(e.source + ":" + e.payload.dump()); });
  auto rid = call("main", "plugin:image|from_bytes", {{"bytes", {1, 2, 3, 4}}});
  ASSERT_TRUE(rid);
  listen("main", "tick", std::nullopt, 7);
  app.add_window("timer");
  listen("timer", "tick", std::nullopt, 8);
  ASSERT_TRUE(call("timer", "plugin:event|emit", {{"event", "tick"}, {"payload", 1}}));
  // An event without a target reaches the emitting page too, in the order the listeners
  // registered.
  EXPECT_EQ(sent, (std::vector<Sent>{{"main", "tick", "1", 7}, {"timer", "tick", "1", 8}}));

  // Tells the router that main has begun a new document, which releases what the old one held. The
  // timer page keeps its listener.
  router->page_started("main");
  sent.clear();
  ASSERT_TRUE(call("timer", "plugin:event|emit", {{"event", "tick"}, {"payload", 2}}));
  EXPECT_EQ(sent, (std::vector<Sent>{{"timer", "tick", "2", 8}}));
  // The id is refused even from the window that created it, because it belonged to the previous
  // document.
  EXPECT_EQ(call("main", "plugin:image|size", {{"rid", *rid}}).error_or(""),
            "resource id " + std::to_string(rid->get<ResourceId>()) + " is invalid");
  EXPECT_EQ(router->listeners().count("main"), 0u);
  // Native listeners hear what pages emit to everyone.
  EXPECT_EQ(native, (std::vector<std::string>{"timer:1", "timer:2"}));
}

// A page's channel hears its messages in order until the page starts another document or its window goes; the
// same id in the next document is another callback and hears nothing of the old channel.
TEST_F(FrameworkTest, ChannelsCarryOrderedMessagesToTheirDocumentOnly) {
  // The digits after the prefix are the callback's number and reappear as the handler of the
  // messages sent.
  auto channel = router->channel("main", "__CHANNEL__:4");
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_TRUE(channel->send(Json{{"chunk", 1}}));
  EXPECT_TRUE(channel->send("two"));
  // Payloads are JSON text, so the plain string arrives with its quotes.
  EXPECT_EQ(sent, (std::vector<Sent>{{"main", "orvel://channel", R"({"chunk":1})", 4},
                                     {"main", "orvel://channel", R"("two")", 4}}));

  router->page_started("main");
  // A channel of an earlier document answers false and sends nothing, which tells the sender to
  // stop.
  EXPECT_FALSE(channel->send(3));
  auto next = router->channel("main", "__CHANNEL__:4");
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->send(4));
  router->window_gone("main");
  EXPECT_FALSE(next->send(5));
  // Two messages before the restart and one after it; the sends of 3 and 5 were dropped.
  EXPECT_EQ(sent.size(), 3u);

  // Refused are an id without digits, with a letter, of zero, without the prefix, and one that is
  // not a string. The last is 2 to the power of 64, one more than an unsigned 64-bit number holds,
  // so it must not wrap round to 0.
  for (const Json& bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:x1"), Json("__CHANNEL__:0"), Json("4"), Json(4),
                          Json("__CHANNEL__:18446744073709551616")}) {
    // The message shows the value as JSON, so the string "4" appears in quotes and the number 4
    // without them.
    const auto refused = router->channel("main", bad);
    EXPECT_EQ(refused ? std::string() : refused.error(), "invalid channel: " + bad.dump()) << bad;
  }
}

TEST_F(FrameworkTest, TargetedListenersHearOnlyTheirLabel) {
  app.add_window("timer");
  // All three listeners belong to main's page; the target is the label they listen for, not the
  // window they live in.
  listen("main", "orvel://resized", "timer", 1);
  listen("main", "orvel://resized", "main", 2);
  listen("main", "orvel://resized", std::nullopt, 3);
  ASSERT_TRUE(
      call("main", "plugin:event|emit_to", {{"target", "timer"}, {"event", "orvel://resized"}, {"payload", 5}}));
  // The listener for timer and the one without a target hear it. The listener for main does not,
  // although it is on that very page.
  EXPECT_EQ(sent, (std::vector<Sent>{{"main", "orvel://resized", "5", 1}, {"main", "orvel://resized", "5", 3}}));

  const auto id = listen("timer", "x", std::nullopt, 9);
  // Removing needs the registration id answered by listen, not the handler number 9.
  ASSERT_TRUE(call("timer", "plugin:event|unlisten", {{"event", "x"}, {"eventId", id}}));
  EXPECT_EQ(router->listeners().count("timer"), 0u);
}

TEST_F(FrameworkTest, ClosingAsksTheListeningPage) {
  ASSERT_TRUE(create_window("browser-window", {{"url", "src/orvel/ui/browserWindow.html"}}));
  ASSERT_TRUE(create_window("timer", {{"url", "src/orvel/ui/timer.html"}}));
  // Both are on main, since a closed window's own page could no longer hear that it is gone.
  listen("main", "orvel://destroyed", "timer", 40);
  listen("main", "orvel://destroyed", "browser-window", 41);

  // Without a listener the window closes at once.
  sent.clear();
  // No page listens for this window's close request, so the answer comes with the window already
  // gone.
  ASSERT_TRUE(call("main", "plugin:window|close", {{"label", "timer"}}));
  EXPECT_EQ(app.fake_window("timer"), nullptr);
  router->window_gone("timer");  // as the shell reports it
  // The destroyed event is sent when the router learns that the window has gone, and it reaches
  // just the listener for that label.
  EXPECT_EQ(sent, (std::vector<Sent>{{"main", "orvel://destroyed", "null", 40}}));

  // A listening page holds the close; its handler prevented it, so the window stays.
  listen("browser-window", "orvel://close-requested", "browser-window", 50);
  sent.clear();
  // The call succeeds although the window stays: it hands the decision to the page and does not
  // wait for it.
  ASSERT_TRUE(call("main", "plugin:window|close", {{"label", "browser-window"}}));
  EXPECT_NE(app.fake_window("browser-window"), nullptr);
  EXPECT_EQ(sent, (std::vector<Sent>{{"browser-window", "orvel://close-requested", "null", 50}}));

  // The next time its handler does not prevent it: the page destroys its window.
  sent.clear();
  ASSERT_TRUE(call("main", "plugin:window|close", {{"label", "browser-window"}}));
  // Destroying does not ask the page again, so the list below holds a single close request.
  ASSERT_TRUE(call("browser-window", "plugin:window|destroy"));
  EXPECT_EQ(app.fake_window("browser-window"), nullptr);
  router->window_gone("browser-window");
  EXPECT_EQ(sent, (std::vector<Sent>{{"browser-window", "orvel://close-requested", "null", 50},
                                     {"main", "orvel://destroyed", "null", 41}}));
  // The listener the window's page registered went with the window, so a later window with this
  // label starts without it.
  EXPECT_EQ(router->listeners().count("browser-window"), 0u);
}

TEST_F(FrameworkTest, ChildWebViewsArePlacedAndMoved) {
  // The parent's scale is what turns the child's logical position into physical units below.
  app.add_window("browser-window")->scale = 1.5;
  listen("main", "orvel://created", "tab-1", 1);
  ASSERT_TRUE(
      call("main", "plugin:webview|create_webview",
           {{"windowLabel", "browser-window"},
            {"label", "tab-1"},
            {"options", {{"url", "http://127.0.0.1:8080/"}, {"x", 0}, {"y", 40}, {"width", 800}, {"height", 600}}}}));
  // Child web views announce their creation with the same event as windows.
  EXPECT_EQ(sent, (std::vector<Sent>{{"main", "orvel://created", "null", 1}}));
  ASSERT_TRUE(call("main", "plugin:webview|set_webview_position", {{"label", "tab-1"}, {"value", logical(10, 50)}}));
  auto child = app.fake_child("tab-1");
  ASSERT_NE(child, nullptr);
  // The shell is given the logical values unscaled; the conversion happens when the position is
  // read.
  EXPECT_EQ(std::pair(child->x, child->y), std::pair(10.0, 50.0));
  // 10 times 1.5 is 15 and 50 times 1.5 is 75, so the answer is physical although the value was
  // set in logical units.
  EXPECT_EQ(call("main", "plugin:webview|webview_position", {{"label", "tab-1"}}).value_or(Json()),
            (Json{{"x", 15}, {"y", 75}}));
  ASSERT_TRUE(call("main", "plugin:webview|reparent", {{"label", "tab-1"}, {"window", "main"}}));
  // Seen through the pointer fetched before the move: the web view changes windows without being
  // created anew.
  EXPECT_EQ(child->window, "main");
  EXPECT_EQ(call("main", "plugin:webview|reparent", {{"label", "tab-1"}, {"window", "gone"}}).error_or(""),
            "window not found: gone");
  auto all = call("main", "plugin:webview|get_all_webviews");
  ASSERT_TRUE(all);
  // The moved web view is listed last, under its new window's label.
  EXPECT_EQ(all->back(), (Json{{"label", "tab-1"}, {"windowLabel", "main"}}));
  ASSERT_TRUE(call("main", "plugin:webview|webview_close", {{"label", "tab-1"}}));
  // After closing, the label no longer resolves, so later commands get an error naming it.
  EXPECT_EQ(call("main", "plugin:webview|set_webview_focus", {{"label", "tab-1"}}).error_or(""),
            "webview not found: tab-1");
}

// A window's own page and a child web view take a page zoom within the engine's bounds; anything else is refused
// and leaves the zoom as it was.
TEST_F(FrameworkTest, PagesTakeAZoomWithinBounds) {
  listen("main", "orvel://created", "tab-1", 1);
  // Leaves out position and size, which are optional for a child web view.
  ASSERT_TRUE(call("main", "plugin:webview|create_webview",
                   {{"windowLabel", "main"}, {"label", "tab-1"}, {"options", {{"url", "http://127.0.0.1:8080/"}}}}));
  // The label may name a window or a child web view; both kinds go through this one command.
  ASSERT_TRUE(call("main", "plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", 1.25}}));
  EXPECT_EQ(app.fake_window("main")->zoom, 1.25);
  ASSERT_TRUE(call("main", "plugin:webview|set_webview_zoom", {{"label", "tab-1"}, {"value", 0.5}}));
  EXPECT_EQ(app.fake_child("tab-1")->zoom, 0.5);
  // Below the lower bound, above the upper bound, and of the wrong type.
  for (const Json& bad : {Json(0.1), Json(6), Json("big")}) {
    EXPECT_FALSE(call("main", "plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", bad}})) << bad;
  }
  // Unchanged since the accepted call, so a refused value is neither stored nor clamped to the
  // nearest bound.
  EXPECT_EQ(app.fake_window("main")->zoom, 1.25);
}

}  // namespace
}  // namespace tovanta::framework
