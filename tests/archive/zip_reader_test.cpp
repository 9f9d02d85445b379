/*
 * Checks ZipReader against archives made by outside tools, so that the reader is not tested with a
 * writer of its own. One group decodes the same sample bytes through different methods and
 * layouts, and another looks at names, attributes and entry kinds. The rest patch header or data
 * bytes of a finished archive and expect a given name, error text or byte count. Tests that use
 * ZipReader directly open a descriptor first and keep it open for as long as the reader is in use.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include "archive_test_support.h"

namespace tovanta::archive {
namespace {

using namespace testing;

class ZipReaderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so files made by one test are not seen
  // by another.
  TempDir dir;
  const std::string original = sample_bytes();

  fs::path original_file() {
    const auto path = dir / "sample.bin";
    // Written on the first call only; later calls just return the path.
    if (!fs::exists(path)) write_file(path, original);
    return path;
  }
};

struct MethodCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string label;
  std::string writer;  // "zipfile", "raw" or "7z"
  std::string method;  // make_zip.py's method name, or 7z's -mm value
  bool streaming = false;
  bool zip64 = false;
};

class ZipReaderMethods : public ZipReaderTest, public ::testing::WithParamInterface<MethodCase> {};

// Each method's archive, made by an outside tool, decodes to the original bytes.
TEST_P(ZipReaderMethods, DecodesTheOriginalBytes) {
  const auto& param = GetParam();
  const auto archive = dir / "fixture.zip";
  if (param.writer == "7z") {
    (void)original_file();
    // Runs inside the temporary directory and passes a relative name, so the entry is stored as
    // plain "sample.bin", which is why the file must exist beforehand.
    const auto run = run_tool({"7z", "a", "-tzip", "-mm=" + param.method, archive.string(), "sample.bin"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
  } else {
    Json entry{{"name", "sample.bin"}, {"file", original_file().string()}, {"method", param.method}};
    // The small entry in front means the sample does not start at offset 0, so its local header
    // has to be found through the directory.
    make_zip(archive, {{"writer", param.writer},
                       {"streaming", param.streaming},
                       {"zip64", param.zip64},
                       {"entries", Json::array({Json{{"name", "first.txt"}, {"text", "first"}}, entry})}});
  }
  auto entries = read_all(archive);
  ASSERT_TRUE(entries) << entries.error();
  // The sample is the last entry on both paths: 7z packs it alone, the script packs it second.
  const auto& last = entries->back();
  EXPECT_EQ(last.name, "sample.bin");
  EXPECT_EQ(last.bytes.size(), original.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary content.
  EXPECT_TRUE(last.bytes == original);
}

// The two optional flags at the end of a case are streaming, then zip64, so the zip64 case has to
// spell out false for streaming.
INSTANTIATE_TEST_SUITE_P(
    Archives, ZipReaderMethods,
    ::testing::Values(MethodCase{"stored", "zipfile", "stored"}, MethodCase{"deflate", "zipfile", "deflate"},
                      MethodCase{"bzip2", "zipfile", "bzip2"}, MethodCase{"lzma", "zipfile", "lzma"},
                      MethodCase{"deflate64", "7z", "Deflate64"},
                      MethodCase{"lzma_without_end_marker", "7z", "LZMA:eos=off"}, MethodCase{"zstd", "raw", "zstd"},
                      MethodCase{"xz", "raw", "xz"}, MethodCase{"data_descriptor", "zipfile", "deflate", true},
                      MethodCase{"zip64", "raw", "deflate", false, true}),
    [](const auto& info) { return info.param.label; });

TEST_F(ZipReaderTest, EntryFactsInDirectoryOrder) {
  const auto archive = make_zip(
      dir / "facts.zip",
      {{"entries",
        Json::array(
            {Json{{"name", "files/"}, {"create_system", 3}, {"external_attr", 040755u << 16}},
             Json{{"name", "files/l\u00e9"}, {"text", "x"}, {"create_system", 3}, {"external_attr", 0100644u << 16}},
             Json{{"name", "link"}, {"text", "target"}, {"create_system", 3}, {"external_attr", 0120777u << 16}},
             Json{{"name", "dos"}, {"text", "x"}, {"create_system", 0}, {"external_attr", 0xA000u << 16}},
             Json{{"name", "back\\slash\\"}, {"text", ""}}})}});
  // Declared before the reader, which gets only the raw descriptor, so it is closed after the
  // reader is gone.
  UniqueFd fd(::open(archive.c_str(), O_RDONLY));
  auto reader = ZipReader::open(fd.get());
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->size(), 5u);
  EXPECT_EQ(reader->info(0).name, "files/");
  EXPECT_TRUE(reader->info(0).is_directory());
  EXPECT_EQ(reader->info(1).name, "files/l\u00e9");
  EXPECT_EQ(reader->info(1).creating_system, kSystemUnix);
  // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4, which gives 0x81A40000.
  EXPECT_EQ(reader->info(1).external_attributes, 0x81A40000u);
  EXPECT_FALSE(reader->info(1).is_symlink());
  EXPECT_TRUE(reader->info(2).is_symlink());
  EXPECT_FALSE(reader->info(3).is_symlink()) << "only a Unix mode can make a link";
  // A trailing backslash marks a directory just as a trailing slash does.
  EXPECT_TRUE(reader->info(4).is_directory());
}

// A name without the UTF-8 flag is code page 437.
TEST_F(ZipReaderTest, NamesWithoutTheUtf8FlagAreCodePage437) {
  const auto archive =
      make_zip(dir / "cp.zip", {{"writer", "raw"}, {"entries", Json::array({entry_json("caf?", "")})}});
  auto bytes = read_file(archive);
  // The name is stored in both the local header and the directory, so every copy is patched.
  // Swapping one byte for another keeps all lengths and offsets valid. Byte 0x82 is é in code page
  // 437 and is not valid UTF-8 on its own.
  for (auto pos = bytes.find("caf?"); pos != std::string::npos; pos = bytes.find("caf?", pos)) bytes[pos + 3] = '\x82';
  write_file(archive, bytes);
  UniqueFd fd(::open(archive.c_str(), O_RDONLY));
  auto reader = ZipReader::open(fd.get());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->info(0).name, "caf\u00e9");
}

// Replaces the first occurrence of a little-endian 32-bit value after `from`.
void patch_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Overwrites the four bytes at offset `at`, lowest byte first; the caller must make sure that
  // all four lie inside the string.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST_F(ZipReaderTest, DamagedArchivesFailWithTheirTexts) {
  const auto good = make_zip(dir / "good.zip",
                             {{"writer", "raw"}, {"entries", Json::array({entry_json("a.txt", original, "deflate")})}});
  const auto bytes = read_file(good);
  // Searched from the back because the directory follows the entry data, where the same four bytes
  // could turn up by chance. With a single entry this is the header of entry 0.
  const auto directory = bytes.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(directory, std::string::npos);

  struct Case {
    std::string label;
    std::function<void(std::string&)> damage;
    std::string open_error;   // of ZipReader::open, empty when it opens
    // Compared as a prefix, since the reader may add detail after it, while open_error must match
    // in full.
    std::string entry_error;  // of opening or reading entry 0
  };
  // Offsets from `directory` follow the central header: flags at 8, method at 10, CRC at 16,
  // compressed size at 20 and uncompressed size at 24. The directory offset lies 16 bytes into the
  // 22-byte end record, hence size() - 6. Offset 40 is past the 30-byte local header and the
  // 5-byte name, so the 0xFF run leaves both intact.
  const std::vector<Case> cases = {
      {"not a zip", [](std::string& b) { b = "plain text, not an archive"; },
       "invalid Zip archive: Could not find central directory end", ""},
      {"empty file", [](std::string& b) { b.clear(); }, "invalid Zip archive: Could not find central directory end",
       ""},
      {"directory beyond the end", [&](std::string& b) { patch_u32(b, b.size() - 6, 0x7FFFFFFF); },
       "invalid Zip archive: Invalid central directory size or offset", ""},
      {"bad central header", [&](std::string& b) { b[directory + 1] = 'X'; },
       "invalid Zip archive: Invalid Central Directory header", ""},
      {"bad local header", [](std::string& b) { b[1] = 'X'; }, "", "invalid Zip archive: Invalid local file header"},
      {"flipped crc", [&](std::string& b) { b[directory + 16] ^= 1; }, "", "Invalid checksum"},
      {"encrypted", [&](std::string& b) { b[directory + 8] |= 1; }, "",
       "unsupported Zip archive: Password required to decrypt file"},
      {"unknown method", [&](std::string& b) { b[directory + 10] = 7; }, "",
       "unsupported Zip archive: Compression method not supported"},
      {"declared smaller than the data", [&](std::string& b) { patch_u32(b, directory + 24, 1000); }, "",
       "invalid Zip archive: entry data exceeds its declared size"},
      {"declared larger than the data", [&](std::string& b) { patch_u32(b, directory + 24, 10'000'000); }, "",
       "invalid Zip archive: entry data ends before its declared size"},
      {"corrupt deflate data", [](std::string& b) { std::fill_n(b.begin() + 40, 64, '\xFF'); }, "",
       "invalid Zip archive: corrupt deflate stream"},
      {"truncated data", [&](std::string& b) { patch_u32(b, directory + 20, 20); }, "",
       "invalid Zip archive: corrupt deflate stream: unexpected end of stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case damages a fresh copy, so the faults do not add up.
    auto damaged = bytes;
    c.damage(damaged);
    const auto path = dir / "damaged.zip";
    write_file(path, damaged);
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    auto reader = ZipReader::open(fd.get());
    if (!c.open_error.empty()) {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error(), c.open_error);
      continue;
    }
    // Damage that belongs to an entry must not stop the archive from opening; it shows up only
    // when the entry is opened or read.
    ASSERT_TRUE(reader) << reader.error();
    auto read = read_all(path);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(c.entry_error)) << read.error();
  }
}

// An entry never yields more than it declares, however much its data would inflate to.
TEST_F(ZipReaderTest, ABombYieldsNoMoreThanItDeclares) {
  const auto archive = make_zip(
      dir / "bomb.zip",
      {{"writer", "raw"}, {"entries", Json::array({entry_json("bomb", std::string(8 << 20, 'a'), "deflate")})}});
  auto bytes = read_file(archive);
  // Lowers the declared size in the directory from 8,388,608 to 10,000 and leaves the compressed
  // data as it was.
  patch_u32(bytes, bytes.rfind(std::string("PK\x01\x02", 4)) + 24, 10'000);
  write_file(archive, bytes);
  UniqueFd fd(::open(archive.c_str(), O_RDONLY));
  auto reader = ZipReader::open(fd.get());
  ASSERT_TRUE(reader);
  auto entry = reader->entry(0);
  ASSERT_TRUE(entry);
  // Smaller than the declared 10,000 bytes, so the limit has to hold across several reads and not
  // just within one.
  std::vector<std::uint8_t> buffer(8192);
  std::size_t total = 0;
  // Lives outside the loop so that the result that ended it can be checked below.
  Result<std::size_t> n;
  while ((n = entry->read(buffer)) && *n > 0) total += *n;
  EXPECT_EQ(total, 10'000u);
  // The loop also stops on a count of zero, so this tells an error from a normal end: the surplus
  // data must be reported, not silently cut off.
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "invalid Zip archive: entry data exceeds its declared size");
}

}  // namespace
}  // namespace tovanta::archive
