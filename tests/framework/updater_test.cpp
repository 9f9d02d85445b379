// The updater: minisign signatures made by Debian's minisign, the order of versions, putting a new executable in
// place, and check and download-and-install through the router against a loopback update server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "config/page_origin.h"
#include "core/base64.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_user_folders.h"
#include "fakes/loopback_http_server.h"
#include "fakes/temp_dir.h"
#include "framework/plugins/plugin_routes.h"
#include "platform/linux/http/curl_fetcher.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/update_manifest.h"
#include "updater/update_trust.h"

namespace tovanta {
namespace {

namespace fsys = std::filesystem;
using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using namespace std::chrono_literals;

// Runs a program from PATH with an argument vector; its exit code.
int run(const std::vector<std::string>& args) {
  // The pointers borrow the strings in `args`, which outlive the spawn, and the closing null marks
  // the end of the vector. The cast is there because posix_spawnp takes non-const pointers.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp hands back an error number instead of setting errno. A failed spawn and a child
  // ended by a signal both become -1, so callers can treat 0 alone as success.
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file unchanged. A file that cannot be opened reads as an empty string, so a
// comparison with expected contents fails instead of throwing.
std::string slurp(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the file's contents. The stream is a temporary, so it is flushed and closed by the end
// of the statement and the next line can already read or sign the file.
void spill(const fsys::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Key pairs and signatures made by minisign itself, Base64-encoded as the setting and the manifest carry them.
class Signer {
 public:
  Signer(fsys::path folder, const std::string& name) : folder_(std::move(folder)), name_(name) {
    // -W makes a key without a password, so neither key generation nor signing stops at a prompt.
    // A constructor cannot use ASSERT, so the outcome goes into `ok`, which fixtures and tests
    // check before signing.
    ok = run({"minisign", "-G", "-W", "-p", (folder_ / (name + ".pub")).string(), "-s",
              (folder_ / (name + ".key")).string()}) == 0;
  }
  std::string pubkey() const { return base64_encode(slurp(folder_ / (name_ + ".pub"))); }
  // Signs `data`; legacy signs the data itself, otherwise its hash.
  std::string sign(std::string_view data, bool legacy = false, const std::string& comment = "tovanta update") {
    // Every call reuses signed.bin and signed.sig, even across two signers in the same folder. The
    // result is therefore returned as text, and calls must not overlap.
    const auto file = folder_ / "signed.bin";
    spill(file, data);
    std::vector<std::string> args = {"minisign", "-S",          "-s", (folder_ / (name_ + ".key")).string(),
                                     "-m",       file.string(), "-x", (folder_ / "signed.sig").string(),
                                     "-t",       comment};
    // Position 2 is just after "-S", giving minisign -S -l -s and so on. Inserting one place later
    // would separate -s from its key path.
    if (legacy) args.insert(args.begin() + 2, "-l");
    if (run(args) != 0) return "";
    return base64_encode(slurp(folder_ / "signed.sig"));
  }
  bool ok = false;

 private:
  fsys::path folder_;
  std::string name_;
};

class MinisignTest : public ::testing::Test {
 protected:
  fakes::TempDir tmp{"tovanta-minisign"};
  Signer ours{tmp.root(), "ours"};
  Signer theirs{tmp.root(), "theirs"};
};

TEST_F(MinisignTest, AcceptsBothSignatureFormsAndRefusesEveryTamperedOne) {
  ASSERT_TRUE(ours.ok && theirs.ok) << "minisign could not make keys";
  const std::string data = "new executable\x7f\x00 bytes";
  const std::string prehashed = ours.sign(data);
  const std::string legacy = ours.sign(data, true);
  ASSERT_FALSE(prehashed.empty() || legacy.empty());
  // If both forms came out equal, the legacy flag would have had no effect and the legacy rows
  // below would only repeat the prehashed ones.
  EXPECT_TRUE(*base64_decode(prehashed) != *base64_decode(legacy));

  std::string flipped = data;
  // Index 3 is the space after "new": 0x20 becomes 0x21, an exclamation mark. The length stays the
  // same, so only the content can give the change away.
  flipped[3] ^= 0x01;
  // The trusted comment is the third line; changing it keeps the file well formed.
  std::string comment = *base64_decode(prehashed);
  // Both texts are 14 characters long. The signature over the data is left alone and still holds,
  // so this row can fail only on minisign's second signature, which covers the trusted comment.
  comment.replace(comment.find("tovanta update"), 14, "tovanta UPDATE");
  const struct {
    std::string name;
    std::string signature;
    std::string data;
    std::string error;  // empty: accepted
  } cases[] = {
      {"prehashed", prehashed, data, ""},
      {"legacy", legacy, data, ""},
      {"another key", theirs.sign(data), data, "the signature was made with another key"},
      {"a flipped byte", prehashed, flipped, "the signature does not match the data"},
      {"a flipped byte, legacy", legacy, flipped, "the signature does not match the data"},
      {"an altered trusted comment", base64_encode(comment), data, "the trusted comment does not match"},
      {"no signature", "", data, "no signature"},
      {"not a signature", base64_encode("hello"), data, "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    const auto verified = updater::verify_minisign(ours.pubkey(), c.signature, c.data);
    // Success is mapped to an empty string, so one comparison checks both whether a row is
    // accepted and the exact reason when it is not.
    EXPECT_EQ(verified ? std::string() : verified.error(), c.error) << c.name;
  }
}

TEST(UpdateVersionTest, OrdersSemanticVersions) {
  const struct {
    std::string a, b;
    // Negative when `a` is older, 0 when equal, positive when newer, compared as exactly -1, 0 or
    // 1. Numbers compare by value, so 0.10.0 is above 0.9.0 and beta.11 above beta.2; a word ranks
    // above a number, so rc.1 is above 1; build text after the plus does not count.
    int order;
  } cases[] = {
      {"0.7.0", "0.8.0", -1},
      {"0.7.1", "0.7.0", 1},
      {"0.10.0", "0.9.0", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-1", 1},
      {"1.0.0+build.7", "1.0.0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(*updater::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // In turn: a missing third number, a leading zero, an empty pre-release, a leading letter and an
  // empty identifier between two dots. Each must be refused with the offending text in the
  // message.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "v1.0.0", "1.0.0-a..b"}) {
    EXPECT_EQ(updater::compare_versions(bad, "1.0.0").error(), std::string("invalid version: ") + bad);
  }
}

TEST(UpdateInstallTest, ReplacesTheFileWhileAnOpenDescriptorKeepsTheOldBytes) {
  fakes::TempDir tmp{"tovanta-install"};
  const auto exe = tmp.root() / "Tovanta";
  spill(exe, "old executable");
  ::chmod(exe.c_str(), 0750);
  // Opened before the install, this descriptor stands in for a process still running the old
  // executable. Writing into the file in place would change what it reads, so the old bytes
  // survive only if the path is given a new file.
  const int open_fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open_fd, 0);

  ASSERT_TRUE(updater::install_executable(exe, "new executable, longer"));
  EXPECT_EQ(slurp(exe), "new executable, longer");
  char old[64] = {};
  EXPECT_EQ(std::string(old, static_cast<std::size_t>(::pread(open_fd, old, sizeof old, 0))), "old executable");
  ::close(open_fd);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type. 0750 was set
  // before the install, so finding it here shows that the mode was carried over to the new file.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Counts the folder's entries: the executable alone gives 1, and a temporary file left beside it
  // would give 2.
  EXPECT_EQ(std::distance(fsys::directory_iterator(tmp.root()), fsys::directory_iterator()), 1);  // no leftovers
}

TEST(UpdateInstallTest, AnotherUsersFileOrFolderDoesNotApply) {
  fakes::TempDir tmp{"tovanta-install"};
  const auto folder = tmp.root() / "theirs";
  fsys::create_directories(folder);
  const auto exe = folder / "Tovanta";
  spill(exe, "old");
  std::string expected;
  // Only root can give the folder away, so the ownership rule is checked in that case alone. Other
  // users get a folder without write permission, and the install call still runs before the test
  // is skipped.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    expected = "the folder " + folder.string() + " belongs to another user";
  } else {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    expected = "skip";
  }
  auto installed = updater::install_executable(exe, "new");
  ::chmod(folder.c_str(), 0755);
  // Skipping leaves the test at once, so it waits until the folder is writable again; otherwise
  // the temporary folder could not be emptied. The checks below, including the missing executable,
  // run only as root.
  if (expected == "skip") GTEST_SKIP() << "needs root to make another user's folder";
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Installing updates does not apply to this installation: " + expected);
  EXPECT_EQ(slurp(exe), "old");
  EXPECT_TRUE(updater::install_executable(tmp.root() / "missing", "new")
                  .error()
                  .starts_with("Installing updates does not apply to this installation: the executable "));
}

// check and download_and_install through the router, against a loopback update server.
class UpdaterRoutesTest : public ::testing::Test {
 protected:
  fakes::TempDir tmp{"tovanta-updater"};
  Signer ours{tmp.root(), "ours"};
  Signer theirs{tmp.root(), "theirs"};
  fsys::path exe = tmp.root() / "app" / "Tovanta";
  std::string manifest;
  // 307,200 filler bytes and the 9 of "new build" make 307,209. The Started event must announce
  // that size and the Progress chunks must add up to it.
  std::string payload = std::string(300 * 1024, 'n') + "new build";
  std::string signature;
  // The handler reads `manifest` and `payload` when a request comes in, so a test changes the next
  // answer just by assigning them. Both are declared before the server and so are destroyed after
  // it.
  LoopbackHttpServer server{[this](const ReceivedRequest& request) {
    if (request.target == "/latest.json") return LoopbackHttpServer::response(200, "OK", manifest);
    if (request.target == "/Tovanta") return LoopbackHttpServer::response(200, "OK", payload);
    return LoopbackHttpServer::response(404, "Not Found", "");
  }};
  fakes::FakeAppHandle app;
  std::shared_ptr<framework::FrameworkRouter> router;
  std::shared_ptr<framework::PluginServices> plugins;
  std::vector<Json> events;
  // Calls must come from the origin that SetUp gives to the window permissions, so the page
  // address is built from the same function.
  const std::string page = config::shell_page_origin().origin() + "/index.html";

  void SetUp() override {
    ASSERT_TRUE(ours.ok && theirs.ok);
    fsys::create_directories(exe.parent_path());
    spill(exe, "running build");
    auto permissions = config::WindowPermissions::create(config::app_capability_set(), config::shell_page_origin(), {});
    ASSERT_TRUE(permissions) << permissions.error();
    router = std::make_shared<framework::FrameworkRouter>(
        std::make_shared<const config::WindowPermissions>(std::move(*permissions)),
        [this](const std::string&, const std::string&, const std::string& payload, std::uint64_t) {
          // `payload` is the callback's parameter here and hides the fixture's download of the
          // same name. Events are kept in arrival order, which the progress test relies on.
          events.push_back(Json::parse(payload));
        });
    auto services = std::make_shared<framework::FrameworkServices>();
    services->app = &app;
    services->user_folders = std::make_shared<fakes::FakeUserFolders>();
    app.add_window("main");
    auto fetcher = platform::make_curl_fetcher();
    ASSERT_TRUE(fetcher) << fetcher.error();
    plugins = std::make_shared<framework::PluginServices>();
    plugins->fetcher = *fetcher;
    plugins->updater.endpoints = {server.url("/latest.json")};
    // Only `ours` is configured, which makes `theirs` a valid signer with the wrong key.
    plugins->updater.pubkey = ours.pubkey();
    plugins->updater.current_version = "0.7.0";
    plugins->updater.platform = "linux-x86_64";
    // Points the updater at the file in the temporary folder, so an install replaces that file and
    // not the test program itself.
    plugins->updater.executable = [this] { return std::optional(exe); };
    framework::add_updater_routes(*router, services, plugins);
  }

  // Builds a manifest with a single platform entry and stores it for the server's next answer. The
  // signature is passed through unchecked, so a test can offer one that is foreign or not a
  // signature at all.
  void offer(const std::string& version, const std::string& platform, const std::string& sig) {
    manifest = Json{{"version", version},
                    {"body", "수업 개선"},
                    {"date", "2026-12-01T00:00:00Z"},
                    {"platforms", {{platform, {{"url", server.url("/Tovanta")}, {"signature", sig}}}}}}
                   .dump();
  }

  // Waits for the answer of a call that answers later, running what is posted to the UI thread meanwhile.
  Result<Json> await(const std::string& command, Json args) {
    std::optional<Result<Json>> answer;
    router->route_async({"main", page, "plugin:updater|" + command, std::move(args)},
                        [&answer](Result<Json> r) { answer = std::move(r); });
    // The limit turns an answer that never comes into a "no answer" error instead of a hanging
    // test. The loop sleeps only when nothing was posted, so queued work is not delayed.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      if (app.run_posted() == 0) std::this_thread::sleep_for(1ms);
    }
    // One more pass runs what was posted around the time of the answer, so its effects are in
    // place before the test looks at them.
    app.run_posted();
    return answer ? std::move(*answer) : fail("no answer");
  }
};

TEST_F(UpdaterRoutesTest, CheckOffersOnlyANewerVersionForThisPlatform) {
  const struct {
    std::string version, platform;
    bool offered;
  } cases[] = {
      {"0.8.0", "linux-x86_64", true},      {"0.7.0", "linux-x86_64", false},   {"0.6.9", "linux-x86_64", false},
      {"0.7.1-rc.1", "linux-x86_64", true}, {"0.8.0", "windows-x86_64", false},
  };
  for (const auto& c : cases) {
    // "sig" is no signature, yet check succeeds: it only offers the version, and verification
    // waits for download_and_install.
    offer(c.version, c.platform, "sig");
    auto update = await("check", Json::object());
    ASSERT_TRUE(update) << update.error();
    // No offer is a null answer, not an error, also when the manifest has no entry for this
    // platform. 0.7.1-rc.1 is offered because a pre-release of 0.7.1 is still above the running
    // 0.7.0.
    EXPECT_EQ(!update->is_null(), c.offered) << c.version << " " << c.platform;
    if (c.offered) {
      EXPECT_EQ((*update)["version"], c.version);
      EXPECT_EQ((*update)["body"], "수업 개선");
      EXPECT_EQ((*update)["date"], "2026-12-01T00:00:00Z");
    }
  }
  // Unlike "no update", a manifest that cannot be parsed is an error. Only the start of the
  // message is compared, since the detail after it comes from the parser.
  manifest = "{not json";
  EXPECT_TRUE(await("check", Json::object()).error().starts_with("the update manifest is invalid: "));
}

TEST_F(UpdaterRoutesTest, InstallsOnlyVerifiedBytesAndReportsProgress) {
  offer("0.8.0", "linux-x86_64", theirs.sign(payload));
  auto foreign = await("check", Json::object());
  ASSERT_TRUE(foreign && foreign->is_object()) << (foreign ? foreign->dump() : foreign.error());
  // The `rid` from check ties the install to the update that was offered, so check has to run
  // first for each attempt.
  auto refused = await("download_and_install", {{"rid", (*foreign)["rid"]}, {"onEvent", "__CHANNEL__:3"}});
  EXPECT_EQ(refused.error(), "update signature verification failed: the signature was made with another key");
  EXPECT_EQ(slurp(exe), "running build");
  EXPECT_EQ(std::distance(fsys::directory_iterator(exe.parent_path()), fsys::directory_iterator()), 1);

  // Drops whatever the refused attempt reported, so that the first event below belongs to the
  // second download.
  events.clear();
  // The version may stand inside a file name: in Tovanta_0.8.0 the underscore before it does not
  // stop it from counting as 0.8.0.
  offer("0.8.0", "linux-x86_64", ours.sign(payload, false, "timestamp:1765700000\tfile:Tovanta_0.8.0"));
  auto update = await("check", Json::object());
  ASSERT_TRUE(update && update->is_object()) << (update ? update->dump() : update.error());
  auto installed = await("download_and_install", {{"rid", (*update)["rid"]}, {"onEvent", "__CHANNEL__:4"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(exe), payload);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", payload.size()}}}}));
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
  std::size_t progressed = 0;
  // Skips the first and last events, Started and Finished. Each chunkLength is the size of one
  // chunk, not a running total, so the sum must equal the payload size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    progressed += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(progressed, payload.size());
}

// The manifest is unsigned: a signature whose trusted comment names another version (an older build served as the
// newer one) is refused, and neither the manifest nor the executable comes over plain http from another machine.
TEST_F(UpdaterRoutesTest, AnUnsignedVersionOrAPlainAddressIsRefused) {
  // Another version, the offered one with a further part, the offered one inside a longer number,
  // and no version at all. A plain substring search for 0.8.0 would wrongly accept the second and
  // third.
  for (const std::string comment : {"tovanta 0.7.5", "tovanta 0.8.0.1", "tovanta 10.8.0", "tovanta update"}) {
    offer("0.8.0", "linux-x86_64", ours.sign(payload, false, comment));
    auto update = await("check", Json::object());
    ASSERT_TRUE(update && update->is_object()) << (update ? update->dump() : update.error());
    EXPECT_EQ(await("download_and_install", {{"rid", (*update)["rid"]}, {"onEvent", "__CHANNEL__:5"}}).error(),
              "update signature verification failed: the signature's trusted comment does not name version 0.8.0")
        << comment;
  }
  EXPECT_EQ(slurp(exe), "running build");

  // Key, data and comment are all valid now, so the address is the only reason left to refuse.
  offer("0.8.0", "linux-x86_64", ours.sign(payload, false, "tovanta 0.8.0"));
  const auto manifest_json = Json::parse(manifest);
  auto plain = manifest_json;
  plain["platforms"]["linux-x86_64"]["url"] = "http://192.0.2.7/Tovanta";
  manifest = plain.dump();
  auto update = await("check", Json::object());
  ASSERT_TRUE(update && update->is_object());
  EXPECT_EQ(await("download_and_install", {{"rid", (*update)["rid"]}, {"onEvent", "__CHANNEL__:6"}}).error(),
            "the update must be fetched over https: http://192.0.2.7/Tovanta");
  EXPECT_EQ(slurp(exe), "running build");

  // Changed after the routes were added, and still effective, because the routes share this object
  // and read the endpoints when called.
  plugins->updater.endpoints = {"http://192.0.2.7/latest.json"};
  EXPECT_EQ(await("check", Json::object()).error(),
            "the update manifest must be fetched over https: http://192.0.2.7/latest.json");

  const struct {
    std::string url;
    bool allowed;
  } addresses[] = {
      {"https://updates.example/latest.json", true},
      {"HTTPS://updates.example/x", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://localhost/latest.json", true},
      {"http://[::1]:9/x", true},
      {"http://updates.example/latest.json", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost@evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"https://", false},
  };
  // The scheme is matched without regard to case, and plain http passes only if the whole host is
  // loopback. A longer name starting with a loopback address fails, as does localhost placed
  // before an @, where it is user info. https without a host fails too.
  for (const auto& a : addresses) {
    EXPECT_EQ(updater::check_update_address(a.url, "the update manifest").has_value(), a.allowed) << a.url;
  }
}

}  // namespace
}  // namespace tovanta
