// The fs and shell plugin commands through the router and the real window permissions, on a temporary tree that
// stands in for the application's folders: base folders, the denied web view data folder, two-path commands with
// one bad side, and what the shell may open.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/page_origin.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_desktop_opener.h"
#include "fakes/fake_dialogs.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_user_folders.h"
#include "fakes/temp_dir.h"
#include "framework/plugins/plugin_routes.h"

namespace tovanta::framework {
namespace {

namespace fsys = std::filesystem;

// Numbers a page sends as baseDir: 14 resolves a path under the fixture's data folder, 15 under
// its local folder.
constexpr int kAppData = 14;
constexpr int kAppLocalData = 15;

// Real permissions and routes run over fakes for everything that would reach the desktop, while
// file commands work on real files below a temporary folder. Each test sends commands as the page
// in window "main" and then looks at the answer, the fakes or the disk.
class PluginsTest : public ::testing::Test {
 protected:
  // Has to stay ahead of data and local, whose initialisers read its root: members are initialised
  // in the order they are declared.
  fakes::TempDir tmp{"tovanta-plugins"};
  std::string data = (tmp.root() / "data").string();
  std::string local = (tmp.root() / "local").string();
  std::shared_ptr<fakes::FakeDesktopOpener> opener = std::make_shared<fakes::FakeDesktopOpener>();
  std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
  std::shared_ptr<fakes::FakeDialogs> dialogs = std::make_shared<fakes::FakeDialogs>();
  std::shared_ptr<fakes::FakeNotifier> notifier = std::make_shared<fakes::FakeNotifier>();
  // Read through a lambda at the time of the question, so a test can change it after SetUp and the
  // next command sees the new value.
  bool server_on_bus = true;
  fakes::FakeAppHandle app;
  std::shared_ptr<FrameworkRouter> router;
  const std::string page = config::shell_page_origin().origin() + "/index.html";

  void SetUp() override {
    fsys::create_directories(data);
    fsys::create_directories(local + "/EBWebView");
    // The same map goes to the permissions and to the services, so the folder a base directory
    // resolves to is the folder the scope judges. With two different maps, a path could be checked
    // in one place and used in another.
    const config::ScopeFolders folders = {{"$APPCONFIG", data},
                                          {"$APPDATA", data},
                                          {"$APPLOCALDATA", local},
                                          {"$APPCACHE", local + "/cache"},
                                          {"$APPLOG", local + "/logs"}};
    auto permissions =
        config::WindowPermissions::create(config::app_capability_set(), config::shell_page_origin(), folders);
    ASSERT_TRUE(permissions) << permissions.error();
    router = std::make_shared<FrameworkRouter>(
        std::make_shared<const config::WindowPermissions>(std::move(*permissions)), PageEventSink{});
    auto services = std::make_shared<FrameworkServices>();
    services->app_folders = folders;
    services->user_folders = std::make_shared<fakes::FakeUserFolders>();
    auto plugins = std::make_shared<PluginServices>();
    plugins->opener = opener;
    plugins->clipboard = clipboard;
    plugins->dialogs = dialogs;
    plugins->notifier = notifier;
    plugins->app_id = "com.halvorn.app";
    plugins->notifications_available = [this] { return server_on_bus; };
    services->app = &app;
    app.add_window("main");
    // Exactly four bytes decode, as the single pixel of a 1x1 picture; any other length fails. So
    // {1, 2, 3, 4} comes back unchanged as rgba, and {1, 2} gives the error path.
    services->decode_image = [](std::span<const std::uint8_t> bytes) -> Result<config::RgbaImage> {
      if (bytes.size() != 4) return fail("the picture could not be decoded");
      return config::RgbaImage{1, 1, {bytes.begin(), bytes.end()}};
    };
    add_plugin_routes(*router, services, plugins);
  }

  Result<Json> call(const std::string& command, Json args) {
    return router->route({"main", page, "plugin:" + command, std::move(args)});
  }
  // A call whose answer may come later: none until it has.
  std::shared_ptr<std::optional<Result<Json>>> start(const std::string& command, Json args) {
    // Held by a shared pointer because the callback may run long after start() has returned. The
    // outer optional stays empty until then, which lets a test tell "not answered yet" from an
    // answer that is an error.
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    router->route_async({"main", page, "plugin:" + command, std::move(args)},
                        [answer](Result<Json> r) { *answer = std::move(r); });
    return answer;
  }
  // Success is turned into a fixed text, so tables of cases can compare one string whether a call
  // is meant to pass or fail.
  static std::string error_of(const Result<Json>& r) { return r ? std::string("(ok)") : r.error(); }
};

TEST_F(PluginsTest, WritesReadsAndListsWithAndWithoutBaseDir) {
  const Json in_data = {{"baseDir", kAppData}};
  // Neither folder exists yet, so recursive is needed to create notes and then 2026 in one call.
  ASSERT_TRUE(call("fs|mkdir", {{"path", "notes/2026"}, {"options", {{"baseDir", kAppData}, {"recursive", true}}}}));
  ASSERT_TRUE(call("fs|write_text_file", {{"path", "notes/2026/a.txt"}, {"data", "안녕"}, {"options", in_data}}));
  // The same file is reached by its absolute path and with no baseDir. With append the "!" lands
  // behind the first text, where a plain write would have replaced it.
  ASSERT_TRUE(call("fs|write_text_file",
                   {{"path", data + "/notes/2026/a.txt"}, {"data", "!"}, {"options", {{"append", true}}}}));
  EXPECT_EQ(*call("fs|read_text_file", {{"path", data + "/notes/2026/a.txt"}}), "안녕!");

  // 0 and 255 are bytes that a detour through text would cut short or change. They travel as a
  // list of numbers in both directions.
  ASSERT_TRUE(call("fs|write_file", {{"path", "b.bin"}, {"data", {0, 255, 7}}, {"options", in_data}}));
  EXPECT_EQ(*call("fs|read_file", {{"path", "b.bin"}, {"options", in_data}}), Json({0, 255, 7}));
  EXPECT_EQ((*call("fs|stat", {{"path", "b.bin"}, {"options", in_data}}))["size"], 3);
  EXPECT_EQ(*call("fs|exists", {{"path", "b.bin"}, {"options", in_data}}), true);

  // A rename has a separate base folder for each side. Just the old path gets one here; the new
  // path is absolute and stands for itself.
  ASSERT_TRUE(call("fs|rename",
                   {{"oldPath", "b.bin"}, {"newPath", data + "/c.bin"}, {"options", {{"oldPathBaseDir", kAppData}}}}));
  EXPECT_EQ(*call("fs|exists", {{"path", "b.bin"}, {"options", in_data}}), false);
  auto listed = call("fs|read_dir", {{"path", data}});
  ASSERT_TRUE(listed) << listed.error();
  // Collected in a set because a directory listing has no guaranteed order.
  std::set<std::string> names;
  for (const auto& entry : *listed) names.insert(entry["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"c.bin", "notes"}));

  // create: false refuses a missing file; remove wants recursive for a full folder
  EXPECT_EQ(error_of(call("fs|write_text_file",
                          {{"path", data + "/new.txt"}, {"data", "x"}, {"options", {{"create", false}}}})),
            "No such file or directory (os error 2)");
  // The number in the text is the system's errno, 39 for a folder that is not empty on Linux, so
  // this expectation is tied to that platform.
  EXPECT_EQ(error_of(call("fs|remove", {{"path", data + "/notes"}})), "Directory not empty (os error 39)");
  EXPECT_TRUE(call("fs|remove", {{"path", data + "/notes"}, {"options", {{"recursive", true}}}}));
}

TEST_F(PluginsTest, TheWebViewDataFolderStaysShutHoweverThePathIsWritten) {
  // The file really exists, so a refusal below cannot be mistaken for a missing file, and a
  // command that did get through would show.
  fakes::write_text(local + "/EBWebView/Cookies", "secret");
  fakes::write_text(data + "/ok.txt", "fine");
  fsys::create_directory_symlink(local + "/EBWebView", data + "/to-webview");
  // Both sides of a copy or rename are judged, so one bad side is enough to refuse it. The last
  // two cases never name the web view folder: they act on its parent and would carry it along.
  // "x/../EBWebView/Cookies" is refused although x does not exist, because the path is judged by
  // where it leads.
  const struct {
    std::string name;
    std::string command;
    Json args;
  } cases[] = {
      {"absolute", "fs|read_text_file", {{"path", local + "/EBWebView/Cookies"}}},
      {"base folder", "fs|read_text_file", {{"path", "EBWebView/Cookies"}, {"options", {{"baseDir", kAppLocalData}}}}},
      {"dot-dot from a base folder",
       "fs|read_text_file",
       {{"path", "x/../EBWebView/Cookies"}, {"options", {{"baseDir", kAppLocalData}}}}},
      {"dot-dot from elsewhere", "fs|remove", {{"path", data + "/../local/EBWebView"}}},
      {"copy out of it", "fs|copy_file", {{"fromPath", local + "/EBWebView/Cookies"}, {"toPath", data + "/c"}}},
      {"copy into it", "fs|copy_file", {{"fromPath", data + "/ok.txt"}, {"toPath", local + "/EBWebView/x"}}},
      {"rename into it", "fs|rename", {{"oldPath", data + "/ok.txt"}, {"newPath", local + "/EBWebView/x"}}},
      {"relative without base", "fs|read_text_file", {{"path", "ok.txt"}}},
      {"read through a link in the app data", "fs|read_text_file", {{"path", data + "/to-webview/Cookies"}}},
      {"write through a link in the app data",
       "fs|write_text_file",
       {{"path", data + "/to-webview/Cookies"}, {"data", "x"}}},
      {"rename of its parent", "fs|rename", {{"oldPath", local}, {"newPath", data + "/moved"}}},
      {"removal of its parent", "fs|remove", {{"path", local}, {"options", {{"recursive", true}}}}},
  };
  for (const auto& c : cases) {
    // Only the start is compared, since the rest of the message depends on the path. The case name
    // is printed on failure because several cases share a command.
    EXPECT_TRUE(error_of(call(c.command, c.args)).starts_with("forbidden path: ")) << c.name;
  }
  // An error answer alone would not prove that nothing happened, so the files themselves are
  // checked after all the refused writes, moves and removals.
  EXPECT_EQ(fakes::read_text(local + "/EBWebView/Cookies"), "secret");
  EXPECT_EQ(fakes::read_text(data + "/ok.txt"), "fine");
  EXPECT_FALSE(fsys::exists(data + "/c"));
  // Anywhere else is in scope ("**"): a copy with both sides outside the app folders works.
  fakes::write_text(tmp.root() / "elsewhere/a", "A");
  // The counterpart to the refusals: without it, a scope that refused everything would pass this
  // test.
  EXPECT_TRUE(call("fs|copy_file", {{"fromPath", (tmp.root() / "elsewhere/a").string()},
                                    {"toPath", (tmp.root() / "elsewhere/b").string()}}));
}

// Links the scope admits are used as it judged them: a folder link is followed to its checked target, while the
// commands on an entry itself (lstat, remove, rename) act on the link and never on what it points to.
TEST_F(PluginsTest, LinksAreUsedAsTheScopeJudgedThem) {
  const auto elsewhere = tmp.root() / "elsewhere";
  fakes::write_text(elsewhere / "t.txt", "target");
  fsys::create_directory_symlink(elsewhere, data + "/to-elsewhere");
  fsys::create_symlink(elsewhere / "t.txt", data + "/file-link");

  // The link sits in data but the new file has to appear in the folder it points to, which the
  // next line reads by its real path.
  ASSERT_TRUE(call("fs|write_text_file", {{"path", data + "/to-elsewhere/f.txt"}, {"data", "via link"}}));
  EXPECT_EQ(fakes::read_text(elsewhere / "f.txt"), "via link");
  EXPECT_EQ(*call("fs|read_text_file", {{"path", data + "/file-link"}}), "target");
  // stat follows the link and reports the target as a file; lstat on the same path reports the
  // link itself.
  EXPECT_EQ((*call("fs|stat", {{"path", data + "/file-link"}}))["isFile"], true);
  EXPECT_EQ((*call("fs|lstat", {{"path", data + "/file-link"}}))["isSymlink"], true);

  ASSERT_TRUE(call("fs|rename", {{"oldPath", data + "/file-link"}, {"newPath", data + "/renamed-link"}}));
  EXPECT_TRUE(fsys::is_symlink(data + "/renamed-link"));
  ASSERT_TRUE(call("fs|remove", {{"path", data + "/renamed-link"}}));
  // symlink_status looks at the entry without following it. A plain exists() would also say false
  // for a link left behind with its target gone.
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(data + "/renamed-link")));
  // The target has to outlive both the rename and the removal of the link that pointed to it.
  EXPECT_EQ(fakes::read_text(elsewhere / "t.txt"), "target");
}

TEST_F(PluginsTest, FailuresCarryTheSystemErrorAndUnofferedCommandsSaySo) {
  // The table mixes three kinds of failure. System errors carry the errno text, a baseDir that
  // stands for no known folder is refused as a forbidden path with the path as it was sent, and
  // commands with no implementation here are named in their answer.
  const struct {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"fs|read_file", {{"path", data + "/missing"}}, "No such file or directory (os error 2)"},
      {"fs|mkdir", {{"path", data}}, "File exists (os error 17)"},
      {"fs|copy_file",
       {{"fromPath", data + "/missing"}, {"toPath", data + "/b"}},
       "No such file or directory (os error 2)"},
      {"fs|read_dir", {{"path", data + "/missing"}}, "No such file or directory (os error 2)"},
      {"fs|read_file", {{"path", "x"}, {"options", {{"baseDir", 99}}}}, "forbidden path: x"},
      {"fs|watch", {{"paths", {data}}}, "fs|watch is not supported by this shell"},
      {"fs|open", {{"path", data + "/x"}}, "fs|open is not supported by this shell"},
      {"updater|install", Json::object(), "updater|install is not supported by this shell"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command;
  // no window is granted global shortcuts
  EXPECT_TRUE(error_of(call("global-shortcut|register", {{"shortcuts", {"Ctrl+A"}}})).find("not granted") !=
              std::string::npos);
}

TEST_F(PluginsTest, ShellOpensLinksAndExistingFilesButStartsNoProgram) {
  // The space in the name is there for the "%20" case: the file URL has to be decoded before the
  // file is looked up.
  fakes::write_text(data + "/doc one.pdf", "%PDF");
  fakes::write_text(data + "/run.sh", "#!/bin/sh");
  ::chmod((data + "/run.sh").c_str(), 0755);
  fakes::write_text(data + "/app.desktop", "[Desktop Entry]");
  // The link has a harmless ending but leads to a desktop entry. Opening it has to be refused by
  // what it points to, not by its own name.
  std::filesystem::create_symlink(data + "/app.desktop", data + "/slides.pdf");
  const struct {
    std::string target;
    std::optional<std::string> with;
    std::string error;  // empty: opened
  } cases[] = {
      {"https://example.org/a?b=1", {}, ""},
      {"HTTP://example.org", {}, ""},
      {"mailto:t@example.org", {}, ""},
      {"file://" + data + "/doc%20one.pdf", {}, ""},
      {data, {}, ""},
      {"ftp://example.org/x", {}, "URL scheme not allowed: ftp"},
      {"javascript:alert(1)", {}, "URL scheme not allowed: javascript"},
      {"https://example.org", "firefox", "starting programs is not allowed"},
      {"file://" + data + "/run.sh", {}, "starting programs is not allowed"},
      {data + "/app.desktop", {}, "starting programs is not allowed"},
      {data + "/slides.pdf", {}, "starting programs is not allowed"},
      {"file://" + data + "/missing", {}, "No such file or directory (os error 2)"},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    Json args = {{"path", c.target}};
    // Naming a program is refused even though the address itself would be opened, so the key is
    // added only for the case that tests it.
    if (c.with) args["with"] = *c.with;
    EXPECT_EQ(error_of(call("shell|open", args)), c.error.empty() ? "(ok)" : c.error) << c.target;
  }
  std::vector<std::string> opened;
  // The opener's record is compared as a whole and in order, so a refused target that still
  // reached it would show as an extra entry. Web addresses arrive exactly as written, capitals
  // included, while file URLs arrive as decoded paths handed to the default application.
  for (const auto& o : opener->opened()) opened.push_back(o.how + " " + o.target);
  EXPECT_EQ(opened,
            (std::vector<std::string>{"open_url https://example.org/a?b=1", "open_url HTTP://example.org",
                                      "open_url mailto:t@example.org", "open_with_default_app " + data + "/doc one.pdf",
                                      "open_with_default_app " + data}));
}

TEST_F(PluginsTest, ClipboardTextAndPicturesRoundTripAndEmptinessIsAnError) {
  // An empty clipboard is an error with its own text for each kind of content, not an empty string
  // or null.
  EXPECT_EQ(error_of(call("clipboard-manager|read_text", Json::object())), "the clipboard holds no text");
  EXPECT_EQ(error_of(call("clipboard-manager|read_image", Json::object())), "the clipboard holds no image");
  ASSERT_TRUE(call("clipboard-manager|write_text", {{"text", "붙여넣기"}}));
  EXPECT_EQ(*call("clipboard-manager|read_text", Json::object()), "붙여넣기");

  // A picture from encoded bytes, read back as an image resource of the calling page.
  ASSERT_TRUE(call("clipboard-manager|write_image", {{"image", {1, 2, 3, 4}}}));
  // The answer is a resource id and not the pixels; the picture stays in the router's table until
  // it is asked for.
  auto rid = call("clipboard-manager|read_image", Json::object());
  ASSERT_TRUE(rid) << rid.error();
  auto image = router->resources().get("main", rid->get<ResourceId>());
  EXPECT_TRUE(image);
  // The id belongs to the page that read the clipboard, so another window cannot use it.
  EXPECT_FALSE(router->resources().get("timer", rid->get<ResourceId>()));
  // ... and written again by its resource id
  clipboard->image.reset();
  // The same argument takes either a list of encoded bytes or the number of an image resource. The
  // clipboard was emptied just before, so the pixels checked next can only come from the stored
  // resource.
  ASSERT_TRUE(call("clipboard-manager|write_image", {{"image", rid->get<ResourceId>()}}));
  EXPECT_EQ(clipboard->image->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));

  EXPECT_EQ(error_of(call("clipboard-manager|write_image", {{"image", {1, 2}}})), "the picture could not be decoded");
  // A number is looked up as a resource id and not decoded, so an unknown one fails with the
  // table's error.
  EXPECT_EQ(error_of(call("clipboard-manager|write_image", {{"image", 999}})), "resource id 999 is invalid");
  clipboard->failure = "the clipboard is not available";
  EXPECT_EQ(error_of(call("clipboard-manager|read_text", Json::object())), "the clipboard is not available");
  // Clearing and HTML are granted to no window.
  for (const char* refused : {"clipboard-manager|clear", "clipboard-manager|write_html"}) {
    // The clipboard is still set to fail here, yet the answer is "not granted": the permission
    // check comes before the clipboard is touched.
    EXPECT_TRUE(error_of(call(refused, {{"html", "<b>x</b>"}})).ends_with("not granted")) << refused;
  }
}

// The fake dialogs keep the callbacks they are given, and the test plays the user by calling them.
// Their lists grow with every dialog, so the index into requests and paths is the order of
// opening: 0 for the folder, 1 for the files, 2 for the cancelled one, 3 for the save.
TEST_F(PluginsTest, DialogsAnswerWhenTheUserDoes) {
  // A folder chooser owned by the calling window, answered later with one path.
  auto folder = start("dialog|open", {{"options", {{"directory", true}, {"title", "폴더"}, {"defaultPath", data}}}});
  // Showing the dialog must not answer the call; the page waits until the callback runs.
  EXPECT_FALSE(*folder);
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->shown.back().owner, "main");
  EXPECT_EQ(dialogs->requests[0].mode, platform::PathRequest::Mode::open_folders);
  EXPECT_EQ(dialogs->requests[0].default_path, data);
  dialogs->paths.front()(std::vector<std::string>{data});
  EXPECT_EQ(**folder, Json(data));

  // Several files with filters: a list; cancelled: null; a save chooser never answers a list.
  const Json images = {{"name", "Images"}, {"extensions", {"png", "jpg"}}};
  auto files = start("dialog|open", {{"options", {{"multiple", true}, {"filters", Json::array({images})}}}});
  // Bare extensions are turned into file patterns: "png" becomes "*.png".
  EXPECT_EQ(dialogs->requests[1].filters[0].patterns, (std::vector<std::string>{"*.png", "*.jpg"}));
  dialogs->paths[1](std::vector<std::string>{"/a.png", "/b.jpg"});
  EXPECT_EQ(**files, Json({"/a.png", "/b.jpg"}));
  auto cancelled = start("dialog|open", Json::object());
  // An empty list is how the chooser reports that the user gave up, and the page receives null for
  // it.
  dialogs->paths[2](std::vector<std::string>{});
  EXPECT_EQ(**cancelled, Json());
  // multiple is set here to show that saving ignores it: the answer is one path, not a list of
  // one.
  auto saved = start("dialog|save", {{"options", {{"multiple", true}}}});
  EXPECT_EQ(dialogs->requests[3].mode, platform::PathRequest::Mode::save);
  dialogs->paths[3](std::vector<std::string>{"/new.txt"});
  EXPECT_EQ(**saved, Json("/new.txt"));

  // ask and confirm: Yes and No; message: OK with its icon
  auto asked = start("dialog|message", {{"message", "지울까요?"}, {"title", "확인"}, {"buttons", "YesNo"}});
  // The user's No reaches the page as false and not as an error.
  dialogs->confirms.front()(false);
  EXPECT_EQ(**asked, false);
  // Without buttons the dialog goes through the plain message callback, which carries no choice,
  // and the page gets true once it is dismissed.
  auto told = start("dialog|message", {{"message", "실패"}, {"kind", "error"}});
  EXPECT_EQ(dialogs->shown.back().icon, platform::MessageIcon::error);
  dialogs->messages.front()();
  EXPECT_EQ(**told, true);
}

TEST_F(PluginsTest, NotificationsGoToTheNotifierWhenAServerIsOnTheBus) {
  // No prompt is shown: both permission answers follow from whether a notification server is
  // available, which is true at the start of the test.
  EXPECT_EQ(*call("notification|request_permission", Json::object()), "granted");
  EXPECT_EQ(*call("notification|is_permission_granted", Json::object()), true);
  ASSERT_TRUE(call("notification|notify", {{"options", {{"title", "수업"}, {"body", "시작"}}}}));
  ASSERT_EQ(notifier->notifications.size(), 1u);
  EXPECT_EQ(notifier->notifications[0].app_id, "com.halvorn.app");
  EXPECT_EQ(notifier->notifications[0].title, "수업");
  EXPECT_EQ(notifier->notifications[0].body, "시작");
  // The notifier's own error text has to reach the page unchanged.
  notifier->failure = "org.freedesktop.DBus.Error.ServiceUnknown";
  EXPECT_EQ(error_of(call("notification|notify", {{"options", {{"title", "x"}}}})),
            "org.freedesktop.DBus.Error.ServiceUnknown");
  // Flipped after the routes were added, so the next answer shows that availability is asked for
  // on each request and not remembered from SetUp.
  server_on_bus = false;
  EXPECT_EQ(*call("notification|request_permission", Json::object()), "denied");
  EXPECT_EQ(error_of(call("notification|get_active", Json::object())),
            "notification|get_active is not supported by this shell");
}

}  // namespace
}  // namespace tovanta::framework
