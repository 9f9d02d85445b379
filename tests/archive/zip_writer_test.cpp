/*
 * Checks the ZIP writer from two sides: its archives must satisfy independent readers as well as
 * the project's own, and its limits must stop it with exact error texts. An entry is opened with
 * start_entry, filled by zero or more writes, and the archive is closed by finish, before the
 * tools open it by path. The limit tests lower the limits to a few bytes or entries, which reaches
 * the refusals without huge files.
 */
#include "archive/zip_writer.h"

#include <gtest/gtest.h>

#include "archive_test_support.h"

namespace tovanta::archive {
namespace {

using namespace testing;

// Gives a view without copying, so the text must outlive the call that uses it. A temporary such
// as std::string(70, 'a') below lives until the end of its full expression, which covers the
// write.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What python3 zipfile sees in each entry of the archive argv[1]: method, system, attributes, one time stamp and
// the names in order, as one line per entry.
constexpr const char* kInspect = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    stamps = {i.date_time for i in z.infolist()}
    assert len(stamps) == 1, stamps
    for i in z.infolist():
        assert not i.is_dir()
        print(i.filename, i.compress_type, i.create_system, hex(i.external_attr), i.file_size)
)";

TEST(ZipWriter, ArchivesPassOutsideToolsAndReadBack) {
  TempDir dir;
  const std::string manifest = "\xEF\xBB\xBF{\n  \"version\": 1\n}";
  const std::string pdf = sample_bytes();
  // The table covers a leading byte order mark, a sample body, a name outside ASCII and a body of
  // zero bytes, for which the write loop makes no call at all.
  const std::vector<std::pair<std::string, std::string>> entries = {{"manifest.json", manifest},
                                                                    {"files/a_x.pdf", pdf},
                                                                    {"files/b_\xED\x95\x9C\xEA\xB8\x80.mp4", "video"},
                                                                    {"files/c_empty.pdf", ""}};
  const auto path = dir / "out.classpack";
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    // Declared after fd, so it is destroyed first and the descriptor outlives it; the block ends
    // both before the tools open the path.
    ZipWriter writer(fd.get(), 1709644455000);
    for (const auto& [name, bytes] : entries) {
      ASSERT_TRUE(writer.start_entry(name));
      // Several writes per entry, as the copy loop makes them.
      for (std::size_t at = 0; at < bytes.size(); at += 8192)
        ASSERT_TRUE(writer.write(as_bytes(std::string_view(bytes).substr(at, 8192))));
    }
    ASSERT_TRUE(writer.finish());
  }

  // Both tools read the entries through and compare their CRC-32, so a wrong checksum gives a
  // nonzero status.
  const auto tested = run_tool({"python3", "-m", "zipfile", "-t", path.string()});
  EXPECT_EQ(tested.status, 0) << tested.output;
  const auto seven = run_tool({"7z", "t", path.string()});
  EXPECT_EQ(seven.status, 0) << seven.output;
  const auto inspected = run_tool({"python3", "-c", kInspect, path.string()});
  ASSERT_EQ(inspected.status, 0) << inspected.output;
  // Method 0 is stored and system 3 is Unix. The upper 16 bits of the attributes are the Unix
  // mode: 0x81a4 is octal 100644, a regular file with permissions 0644.
  EXPECT_EQ(inspected.output, "manifest.json 0 3 0x81a40000 " + std::to_string(manifest.size()) +
                                  "\nfiles/a_x.pdf 0 3 0x81a40000 " + std::to_string(pdf.size()) +
                                  "\nfiles/b_\xED\x95\x9C\xEA\xB8\x80.mp4 0 3 0x81a40000 5"
                                  "\nfiles/c_empty.pdf 0 3 0x81a40000 0\n");

  const auto extracted = dir / "bsdtar";
  fs::create_directories(extracted);
  // bsdtar converts names to the locale's encoding; a C locale cannot hold the Korean one.
  const auto untar = run_tool({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", path.string()}, extracted);
  ASSERT_EQ(untar.status, 0) << untar.output;
  for (const auto& [name, bytes] : entries) EXPECT_TRUE(read_file(extracted / name) == bytes) << name;

  auto read = read_all(path);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*read)[i].name, entries[i].first);
    EXPECT_TRUE((*read)[i].bytes == entries[i].second);
  }
}

TEST(ZipWriter, RefusesDuplicatesAndThe32BitLimits) {
  TempDir dir;
  // O_TRUNC empties the shared path again, so no block sees bytes of the one before.
  const auto open_fresh = [&] {
    return UniqueFd(::open((dir / "limits.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  };
  {
    auto fd = open_fresh();
    ZipWriter writer(fd.get(), 0);
    ASSERT_TRUE(writer.start_entry("manifest.json"));
    auto again = writer.start_entry("manifest.json");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "invalid Zip archive: Duplicate filename");
  }
  {
    auto fd = open_fresh();
    ZipWriter writer(fd.get(), 0, {.max_entry_size = 10});
    ASSERT_TRUE(writer.start_entry("a"));
    EXPECT_TRUE(writer.write(as_bytes("0123456789")));
    // Ten bytes fill the limit exactly and pass; the eleventh is refused, so the limit is
    // inclusive.
    auto over = writer.write(as_bytes("!"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Large file option has not been set");
  }
  {
    // An entry whose header would start past the offset limit.
    auto fd = open_fresh();
    // The local header of "a" takes 30 fixed bytes and 1 for its name; with 70 bytes of data the
    // next header would start at 101 or later, past 100. The central directory that finish writes
    // would start there too, so finish fails with the same text.
    ZipWriter writer(fd.get(), 0, {.max_offset = 100});
    ASSERT_TRUE(writer.start_entry("a"));
    ASSERT_TRUE(writer.write(as_bytes(std::string(70, 'a'))));
    auto next = writer.start_entry("b");
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "i/o error: Large file option has not been set");
    auto finished = writer.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), "i/o error: Large file option has not been set");
  }
  {
    auto fd = open_fresh();
    ZipWriter writer(fd.get(), 0, {.max_entries = 2});
    ASSERT_TRUE(writer.start_entry("a"));
    ASSERT_TRUE(writer.start_entry("b"));
    auto third = writer.start_entry("c");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "i/o error: Large file option has not been set");
    // Refusing the third entry leaves the writer usable: two entries are within the limit, so
    // finish succeeds.
    EXPECT_TRUE(writer.finish());
  }
}

TEST(ZipWriter, DosTimestampsAreUtc) {
  struct Case {
    std::int64_t unix_ms;
    std::uint16_t time;
    std::uint16_t date;
  };
  // Time packs hour, minute and halved seconds into 5, 6 and 5 bits; date packs year minus 1980,
  // month and day into 7, 4 and 5. For 13:14:15 the time is 26624 + 448 + 7 = 27079.
  const std::vector<Case> cases = {
      {1709644455000, 13 << 11 | 14 << 5 | 7, 44 << 9 | 3 << 5 | 5},      // 2024-03-05 13:14:15, seconds halved
      {1709644455999, 13 << 11 | 14 << 5 | 7, 44 << 9 | 3 << 5 | 5},      // milliseconds dropped
      {315532800000, 0, 0 << 9 | 1 << 5 | 1},                             // 1980-01-01
      {0, 0, 1 << 5 | 1},                                                 // before 1980: its first day
      {4354819200000, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},  // 2108: the last time there is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_ms);
    const auto stamp = dos_timestamp_utc(c.unix_ms);
    EXPECT_EQ(stamp.time, c.time);
    EXPECT_EQ(stamp.date, c.date);
  }
}

}  // namespace
}  // namespace tovanta::archive
