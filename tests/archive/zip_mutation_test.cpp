// A bounded mutation run: archives of every method, damaged at random with a fixed seed, go through the whole
// unpacking path. Nothing may crash (the sanitizer build runs this too) and every failure must be one of the
// command's texts with a cause of the documented shapes.

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "archive/class_archive.h"
#include "archive_test_support.h"

namespace tovanta::archive {
namespace {

using namespace testing;

constexpr int kMutationsPerFixture = 250;

bool has_reader_prefix(std::string_view cause) {
  return cause.starts_with("i/o error: ") || cause.starts_with("invalid Zip archive: ") ||
         cause.starts_with("unsupported Zip archive: ");
}

bool is_stream_cause(std::string_view cause) {
  return has_reader_prefix(cause) || cause == "Invalid checksum" || cause == "stream did not contain valid UTF-8" ||
         cause.ends_with(")");  // a system error: "message (os error N)"
}

// Empty when `text` is a failure text of unpacking; otherwise why not.
std::string check_failure(const std::string& text) {
  const auto after = [&](std::string_view marker) {
    const auto at = text.find(marker);
    return at == std::string::npos ? std::string_view{} : std::string_view(text).substr(at + marker.size());
  };
  if (text == "manifest.json missing in classpack") return {};
  if (text == "read manifest failed: larger than 16 MiB") return {};  // a size field set to an extreme
  if (text.starts_with("read zip failed: ")) return has_reader_prefix(after("read zip failed: ")) ? "" : text;
  if (text.starts_with("zip entry ")) return has_reader_prefix(after(" failed: ")) ? "" : text;
  if (text.starts_with("read manifest failed: ")) return is_stream_cause(after("read manifest failed: ")) ? "" : text;
  if (text.starts_with("extract ")) return is_stream_cause(after(" failed: ")) ? "" : text;
  if (text.starts_with("create ")) return after(" failed: ").empty() ? text : "";
  return text;
}

void mutate(std::string& bytes, std::mt19937& random) {
  const auto position = [&] { return std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random); };
  switch (random() % 5) {
    case 0:  // a few flipped bits anywhere
      for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i)
        bytes[position()] ^= static_cast<char>(1u << (random() % 8));
      break;
    case 1: {  // a size, offset or count field set to an extreme
      const std::array<std::uint32_t, 4> values = {0, 0xFFFFFFFF, 0x7FFFFFFF, static_cast<std::uint32_t>(random())};
      const auto value = values[random() % values.size()];
      const auto at = position();
      for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
      break;
    }
    case 2:  // cut short
      bytes.resize(position());
      break;
    case 3:  // damage inside the directory and the end records
      for (int i = 0; i < 3; ++i) {
        const auto tail = std::min<std::size_t>(bytes.size(), 200);
        bytes[bytes.size() - 1 - random() % tail] = static_cast<char>(random());
      }
      break;
    default:  // garbage over a run of data
      for (std::size_t at = position(), end = std::min(bytes.size(), at + 1 + random() % 64); at < end; ++at)
        bytes[at] = static_cast<char>(random());
  }
}

TEST(ZipMutation, DamagedArchivesNeverCrashAndFailWithTexts) {
  TempDir dir;
  const std::string data = sample_bytes(3000);
  write_file(dir / "data.bin", data);
  const auto entries = [&](const std::string& method) {
    return Json::array({Json{{"name", "manifest.json"}, {"text", "{\"v\":1}"}, {"method", method}},
                        Json{{"name", "files/data.bin"}, {"file", (dir / "data.bin").string()}, {"method", method}}});
  };
  Json jobs = Json::array();
  std::vector<fs::path> fixtures;
  for (const std::string method : {"stored", "deflate", "bzip2", "lzma"}) {
    fixtures.push_back(dir / (method + ".zip"));
    jobs.push_back({{"out", fixtures.back().string()}, {"entries", entries(method)}});
  }
  for (const std::string method : {"zstd", "xz"}) {
    fixtures.push_back(dir / (method + ".zip"));
    jobs.push_back({{"out", fixtures.back().string()}, {"writer", "raw"}, {"entries", entries(method)}});
  }
  fixtures.push_back(dir / "zip64.zip");
  jobs.push_back(
      {{"out", fixtures.back().string()}, {"writer", "raw"}, {"zip64", true}, {"entries", entries("deflate")}});
  make_zips(dir / "jobs.json", jobs);
  write_file(dir / "manifest.json", "{\"v\":1}");
  fixtures.push_back(dir / "deflate64.zip");
  const auto seven = run_tool(
      {"7z", "a", "-tzip", "-mm=Deflate64", fixtures.back().string(), "manifest.json", "data.bin"}, dir.path());
  ASSERT_EQ(seven.status, 0) << seven.output;

  std::mt19937 random(20261213);
  int failures = 0;
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.filename().string());
    const std::string original = read_file(fixture);
    ASSERT_TRUE(unpack_class_archive(fixture.string(), (dir / "clean").string(), (dir / "copy").string()));
    for (int i = 0; i < kMutationsPerFixture; ++i) {
      auto bytes = original;
      mutate(bytes, random);
      write_file(dir / "mutated.zip", bytes);
      auto result =
          unpack_class_archive((dir / "mutated.zip").string(), (dir / "out").string(), (dir / "copy").string());
      if (result) continue;
      ++failures;
      EXPECT_EQ(check_failure(result.error()), "") << "mutation " << i;
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace tovanta::archive
