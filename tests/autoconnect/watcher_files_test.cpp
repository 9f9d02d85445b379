// The watcher's files: the configuration and pending-room formats as stored, the log's size limit, and where the
// files live and with which modes.

#include "autoconnect/watcher_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/startup_support.h"
#include "autoconnect/pending_room.h"
#include "fakes/temp_dir.h"

namespace tovanta::autoconnect {
namespace {

namespace fs = std::filesystem;
using fakes::read_text;
using fakes::write_text;

// Checks the watcher's configuration, pending room and log files byte for byte in a temporary
// folder, along with their modes and error texts. The tables put a raw text in place, read it with
// the real reader and write the result back, so one row covers both parser and writer. The fixture
// creates the data folder first, because those raw texts are written around the code that would
// create it. Modes are read without following links, and a path that cannot be read gives 0, which
// matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The names are sorted because a directory iterator gives no fixed order, and the result is
// compared with an exact list.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The exact text the writer produces, with two spaces of indent and no newline at the end. The
// values include edge cases: escaped quotes and a line break, Korean text kept as it is, an empty
// string beside a null, and 18446744073709551615, the largest unsigned 64-bit number. The helper
// below depends on each member having a line of its own.
const std::string kFullConfig =
    "{\n"
    "  \"enabled\": true,\n"
    "  \"accountKind\": \"special_room\",\n"
    "  \"schoolCode\": \"S1\",\n"
    "  \"grade\": \"3\",\n"
    "  \"classNum\": \"2\",\n"
    "  \"schoolName\": \"Hanbit \\\"Middle\\\"\",\n"
    "  \"userName\": \"김민지\",\n"
    "  \"studentNumber\": \"\",\n"
    "  \"neisOfficeCode\": null,\n"
    "  \"neisSchoolCode\": \"7010\",\n"
    "  \"sessionKey\": \"sk\\n1\",\n"
    "  \"deviceId\": \"dev-1\",\n"
    "  \"licenseBaseUrl\": \"https://license.example/\",\n"
    "  \"proxyBaseUrl\": \"https://proxy.example\",\n"
    "  \"pollIntervalMs\": 18446744073709551615,\n"
    "  \"launchAppOnRoomFound\": false\n"
    "}";

// A configuration text with one member replaced (or removed when `value` is empty) and extra text added.
std::string config_with(const std::string& key, const std::string& value, const std::string& extra = "") {
  std::string text = kFullConfig;
  // The key must be present in the text. This position is the opening quote of the key, and the
  // end found next is the line break after the member, which is not part of the cut.
  const auto at = text.find("\"" + key + "\"");
  const auto end = text.find('\n', at);
  const std::string line = text.substr(at, end - at);
  // The last member has no comma after it. Removing it must take the comma of the member before,
  // or the text would no longer be valid JSON.
  const bool last = !line.ends_with(",");
  std::string replaced = value.empty() ? "" : "\"" + key + "\": " + value + (last ? "" : ",");
  if (value.empty() && last) {
    // The four extra characters in front are the comma, the line break and the two spaces of
    // indent. The line break after the member stays for the closing brace.
    text.erase(at - 4, end - at + 4);  // with the comma before it
  } else if (value.empty()) {
    // Takes the two spaces of indent and the line break after the member, three characters more
    // than the member itself, so no blank line is left.
    text.erase(at - 2, end - at + 3);
  } else {
    text.replace(at, end - at, replaced);
  }
  // The extra text goes right behind the opening brace, so it has to begin with its own line break
  // and end with a comma.
  return text.substr(0, 1) + extra + text.substr(1);
}

class WatcherFilesTest : public ::testing::Test {
 protected:
  testing::TempHome home{"watcher-files"};
  WatcherFiles files = home.files();

  // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
  // folder.
  void SetUp() override { ASSERT_TRUE(ensure_watcher_data_dir(files)); }
};

// Each configuration text as the file holds it: what reads, and the exact text it is written back as.
TEST_F(WatcherFilesTest, ConfigurationFileTable) {
  // The error is compared as a prefix. One that ends in a colon and a space must also be followed
  // by some detail.
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no file at all
    std::string error;                // empty: reads
    std::string written_back;         // empty: kFullConfig
  };
  const std::string unknown = "\n  \"futureKey\": {\"a\": [1, 2]},";
  // A missing file is a normal result without a configuration, while an empty one is an error. Of
  // the members left out here, accountKind becomes student and schoolName null, but pollIntervalMs
  // and launchAppOnRoomFound are required. The bad byte is reported as a read error and not a
  // parse error, so the text is checked for UTF-8 before it is parsed.
  const std::vector<Case> cases{
      {"no file", std::nullopt, "", ""},
      {"empty file", "", "failed to parse watcher config: ", ""},
      {"only blanks", " \n", "failed to parse watcher config: ", ""},
      {"full", kFullConfig, "", kFullConfig},
      {"blanks around", "\r\n\t " + kFullConfig + " \n", "", kFullConfig},
      {"trailing text", kFullConfig + "x", "failed to parse watcher config: ", ""},
      {"no accountKind", config_with("accountKind", ""), "", config_with("accountKind", "\"student\"")},
      {"no schoolName", config_with("schoolName", ""), "", config_with("schoolName", "null")},
      {"no pollIntervalMs", config_with("pollIntervalMs", ""),
       "failed to parse watcher config: missing field `pollIntervalMs`", ""},
      {"no launchAppOnRoomFound", config_with("launchAppOnRoomFound", ""),
       "failed to parse watcher config: missing field `launchAppOnRoomFound`", ""},
      {"negative pollIntervalMs", config_with("pollIntervalMs", "-1"), "failed to parse watcher config: ", ""},
      {"unknown key dropped", config_with("enabled", "true", unknown), "", kFullConfig},
      {"duplicate key", config_with("enabled", "true", "\n  \"deviceId\": \"x\","),
       "failed to parse watcher config: duplicate key `deviceId`", ""},
      {"not UTF-8", config_with("deviceId", "\"d\xff\""),
       "failed to read watcher config: stream did not contain valid UTF-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a file; otherwise the row for a missing file could read one left
    // behind.
    fs::remove(watcher_config_path(files));
    if (c.file) write_text(watcher_config_path(files), *c.file);
    auto read = read_watcher_config(files);
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
      if (c.error.ends_with(": ")) {
        EXPECT_GT(read.error().size(), c.error.size());
      }
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    if (!c.file) {
      EXPECT_FALSE(*read);
      continue;
    }
    ASSERT_TRUE(*read);
    // The result is written over the file it was read from, so the comparison below sees the
    // writer's own output and not the text of the row.
    ASSERT_TRUE(write_watcher_config(files, **read));
    EXPECT_EQ(read_text(watcher_config_path(files)), c.written_back.empty() ? kFullConfig : c.written_back);
  }
}

TEST_F(WatcherFilesTest, ConfigurationTextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  WatcherConfig config;
  // The literal is split because a hexadecimal escape takes every hex digit that follows, and the
  // b would become part of it. The expected text below is split for the same reason.
  config.session_key =
      "a\xff"
      "b";
  // The writer puts U+FFFD, the bytes EF BF BD, in place of the bad byte and succeeds. The reader
  // refuses a file with such a byte, so writing it unchanged would make the configuration
  // unreadable.
  ASSERT_TRUE(write_watcher_config(files, config));
  EXPECT_NE(read_text(watcher_config_path(files))
                .find("\"sessionKey\": \"a\xEF\xBF\xBD"
                      "b\""),
            std::string::npos);
}

// The configuration holds a session key: a private file in a private folder, replaced whole. A write that fails
// leaves the previous file and no temporary file behind.
TEST_F(WatcherFilesTest, FilesArePrivateAndReplacedWhole) {
  WatcherConfig config;
  config.enabled = true;
  config.session_key = "first";
  ASSERT_TRUE(write_watcher_config(files, config));
  ASSERT_TRUE(write_pending_room(files, {"R", std::nullopt, 1, "launch-arg"}));
  append_watcher_log(files, "line");
  EXPECT_EQ(mode_of(watcher_data_dir(files)), 0700u);
  EXPECT_EQ(mode_of(watcher_config_path(files)), 0600u);
  EXPECT_EQ(mode_of(pending_room_path(files)), 0600u);
  EXPECT_EQ(mode_of(watcher_log_path(files)), 0600u);

  // An earlier file left readable by others is replaced by a private one.
  fs::permissions(watcher_config_path(files), fs::perms::all);
  // The mode shows whether the file was replaced: writing into the existing file would keep the
  // open mode 0777, while a new file moved into its place brings 0600 with it.
  config.session_key = "second";
  ASSERT_TRUE(write_watcher_config(files, config));
  EXPECT_EQ(mode_of(watcher_config_path(files)), 0600u);
  EXPECT_EQ((*read_watcher_config(files))->session_key, "second");

  // Something that cannot be replaced stands where the pending room goes.
  fs::remove(pending_room_path(files));
  // A folder with something in it cannot be replaced by renaming a file over it, so the last step
  // of the write fails.
  fs::create_directories(pending_room_path(files) / "occupied");
  auto failed = write_pending_room(files, {"R", std::nullopt, 1, "launch-arg"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to write pending room: ")) << failed.error();
  // Exactly three names may be left, the pending room being the folder made above. They are listed
  // in sorted order, as the helper returns them.
  EXPECT_EQ(folder_entries(watcher_data_dir(files)),
            (std::vector<std::string>{std::string(kPendingRoomFile), std::string(kWatcherConfigFile),
                                      std::string(kWatcherLogFile)}));
}

TEST_F(WatcherFilesTest, PendingRoomTable) {
  // This reader gives no error text: whatever cannot be read counts as no room.
  struct Case {
    std::string name;
    std::string file;
    std::optional<std::string> written_back;  // none: reads as no room; "": the same text
  };
  const std::string base = "{\n  \"roomCode\": \"A-1\",\n  \"hostName\": \"Ms. Kim\",\n  \"detectedAtMs\": ";
  const std::string tail = ",\n  \"source\": \"orvel-watcher\"\n}";
  // The time is a whole number from 0 to 2^128 - 1, so 340282366920938463463374607431768211455
  // still reads and one more does not. The form 1e3 is refused although its value is whole. A
  // missing hostName is written back as null, while roomCode and source are required. The nested
  // roomCode under an unknown key must not be taken for the real one or for a duplicate.
  const std::vector<Case> cases{
      {"full", base + "1700000000123" + tail, ""},
      {"2^100", base + "1267650600228229401496703205376" + tail, ""},
      {"2^128 - 1", base + "340282366920938463463374607431768211455" + tail, ""},
      {"2^128", base + "340282366920938463463374607431768211456" + tail, std::nullopt},
      {"negative", base + "-1" + tail, std::nullopt},
      {"fraction", base + "1.5" + tail, std::nullopt},
      {"exponent", base + "1e3" + tail, std::nullopt},
      {"text time", base + "\"1\"" + tail, std::nullopt},
      {"no hostName", "{\"roomCode\":\"A\",\"detectedAtMs\":5,\"source\":\"launch-arg\"}",
       "{\n  \"roomCode\": \"A\",\n  \"hostName\": null,\n  \"detectedAtMs\": 5,\n  \"source\": \"launch-arg\"\n}"},
      {"no source", "{\"roomCode\":\"A\",\"hostName\":null,\"detectedAtMs\":5}", std::nullopt},
      {"no roomCode", "{\"hostName\":null,\"detectedAtMs\":5,\"source\":\"s\"}", std::nullopt},
      {"unknown keys", "{\"x\":{\"roomCode\":1,\"y\":[{}]},\"roomCode\":\"A\",\"detectedAtMs\":5,\"source\":\"s\"}",
       "{\n  \"roomCode\": \"A\",\n  \"hostName\": null,\n  \"detectedAtMs\": 5,\n  \"source\": \"s\"\n}"},
      {"duplicate key", "{\"roomCode\":\"A\",\"roomCode\":\"B\",\"detectedAtMs\":5,\"source\":\"s\"}", std::nullopt},
      {"array", "[]", std::nullopt},
      {"empty", "", std::nullopt},
      {"trailing text", base + "1" + tail + "}", std::nullopt},
      {"not UTF-8", "{\"roomCode\":\"\xC0\",\"detectedAtMs\":5,\"source\":\"s\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(pending_room_path(files), c.file);
    auto room = read_pending_room(files);
    ASSERT_EQ(room.has_value(), c.written_back.has_value());
    if (!room) continue;
    ASSERT_TRUE(write_pending_room(files, *room));
    // The file has just been overwritten, so the text of the row stands for the original when the
    // same text is expected.
    EXPECT_EQ(read_text(pending_room_path(files)), c.written_back->empty() ? c.file : *c.written_back);
  }
  fs::remove(pending_room_path(files));
  EXPECT_FALSE(read_pending_room(files));
}

TEST_F(WatcherFilesTest, CompactRoomForm) {
  // The shift is done in the wide type, because 1 << 100 on an int would be undefined. The result
  // is 2^100, and the members keep the order of the stored file.
  EXPECT_EQ(pending_room_compact_json({"A\"1", std::nullopt, DetectedAtMs(1) << 100, "dev-command"}),
            "{\"roomCode\":\"A\\\"1\",\"hostName\":null,\"detectedAtMs\":1267650600228229401496703205376,"
            "\"source\":\"dev-command\"}");
}

// A log of exactly the limit is appended to; one byte more starts over with the rotation line.
TEST_F(WatcherFilesTest, LogRotatesAboveTheLimit) {
  home.clock->set_unix_time_ms(1700000000000);
  // The raw write replaces the whole log, so the second size starts afresh and does not build on
  // the first.
  for (const std::uintmax_t size : {kWatcherLogLimit, kWatcherLogLimit + 1}) {
    SCOPED_TRACE(size);
    write_text(watcher_log_path(files), std::string(size, 'x'));
    append_watcher_log(files, "next");
    const std::string log = read_text(watcher_log_path(files));
    // The size is checked before the line is added. A log of exactly the limit therefore grows by
    // the 21 bytes of the new line, and the append after that would start over.
    if (size == kWatcherLogLimit) {
      // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole log.
      EXPECT_TRUE(log == std::string(size, 'x') + "[1700000000000] next\n") << log.size();
    } else {
      EXPECT_EQ(log, "[1700000000000] log rotated\n[1700000000000] next\n");
    }
  }
}

// Without $XDG_DATA_HOME and $HOME the account's home from the password database holds the files; without that too,
// the user's private runtime folder, never a shared one.
TEST_F(WatcherFilesTest, FolderWithoutHomeVariables) {
  home.environment->unset("XDG_DATA_HOME");
  home.environment->unset("HOME");
  files.account_home = [&] { return std::optional<fs::path>(home.root / "account"); };
  EXPECT_EQ(watcher_data_dir(files), home.root / "account" / ".local/share" / "Halvorn");
  // This folder is a different one from the folder made in SetUp, so the write has to create it
  // and give it the private mode.
  ASSERT_TRUE(write_pending_room(files, {"R", std::nullopt, 1, "launch-arg"}));
  EXPECT_EQ(mode_of(watcher_data_dir(files)), 0700u);

  files.account_home = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(watcher_data_dir(files), home.root / "run" / "Halvorn");

  // No runtime folder either: the user's own folder in $TMPDIR, which must be the user's alone.
  home.environment->unset("XDG_RUNTIME_DIR");
  fakes::TempDir shared("watcher-shared");
  // The same mode as a usual /tmp: everyone may create entries, but the sticky bit keeps users
  // from removing those of others.
  fs::permissions(shared.root(), fs::perms::all | fs::perms::sticky_bit);
  home.environment->set("TMPDIR", shared.root().string());
  // The effective user id in the name gives each user a separate folder inside the shared one.
  const fs::path own = shared.root() / ("tovanta-" + std::to_string(::geteuid()));
  EXPECT_EQ(watcher_data_dir(files), own / "Halvorn");
  ASSERT_TRUE(write_watcher_config(files, WatcherConfig{}));
  // Both levels must be private, since whoever can write to the outer folder could swap the inner
  // one.
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_EQ(mode_of(own / "Halvorn"), 0700u);

  fs::permissions(own, fs::perms::all);  // someone opened it to all: nothing more is written there
  auto refused = write_watcher_config(files, WatcherConfig{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "failed to create watcher config dir: " + own.string() + " is not a private folder of this user");
}

}  // namespace
}  // namespace tovanta::autoconnect
