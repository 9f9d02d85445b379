// Whole-file checksums and chunk reads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/capture_sink.h"
#include "fakes/temp_dir.h"
#include "file_transfer/chunk_read.h"
#include "file_transfer/crc32c.h"
#include "file_transfer/file_handle.h"

namespace tovanta::file_transfer {
namespace {

using fakes::TempDir;
using fakes::write_text;

// Checks a CRC-32C checksum, its whole-file form and reads of one slice of a file, using real
// files in a temporary folder. Expected checksums are written out or computed in memory with
// crc32c, so the file task is compared with the plain function. Results carry a value or an error
// text, and the tests compare the texts exactly. A ScopedCapture has to exist before the calls
// whose log lines are examined, since some records are picked by position. In the chunk tests,
// failures also pass through a recorder callback into a vector held by the fixture.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Crc32c, KnownValues) {
  EXPECT_EQ(checksum_text(crc32c(bytes_of("123456789"))), "e3069283");
  EXPECT_EQ(checksum_text(crc32c({})), "00000000");
  EXPECT_EQ(checksum_text(crc32c(std::vector<std::uint8_t>(32, 0))), "8a9136aa");
  EXPECT_EQ(checksum_text(crc32c(std::vector<std::uint8_t>(32, 0xff))), "62a8ab43");
  // Fed in pieces, the value is the same.
  Crc32c pieces;
  pieces.update(bytes_of("1234"));
  pieces.update(bytes_of("56789"));
  EXPECT_EQ(pieces.value(), 0xe3069283u);
}

TEST(FileChecksum, ReadSizeOnlyChangesSpeed) {
  // The hint is clamped to the range 4,096 to 1,048,576: 0 is raised to the lower bound, and
  // 1,048,577 drops by one to the upper.
  EXPECT_EQ(checksum_read_size(0), 4'096u);
  EXPECT_EQ(checksum_read_size(4'096), 4'096u);
  EXPECT_EQ(checksum_read_size(65'536), 65'536u);
  EXPECT_EQ(checksum_read_size(1'048'577), 1'048'576u);
  EXPECT_EQ(checksum_read_size(UINT32_MAX), 1'048'576u);

  TempDir dir;
  std::string content;
  // The i / 251 term shifts the pattern, so it does not repeat every 256 bytes and a skipped or
  // repeated block would change the checksum. At 300,000 bytes the file needs 74 reads of 4,096
  // but fits into a single buffer of the largest size.
  for (int i = 0; i < 300'000; ++i) content.push_back(static_cast<char>(i * 7 + i / 251));
  write_text(dir.root() / "big.bin", content);
  const std::string expected = checksum_text(crc32c(bytes_of(content)));
  for (const std::uint32_t hint : {0u, 5'000u, UINT32_MAX}) {
    EXPECT_EQ(file_checksum_task((dir.root() / "big.bin").string(), hint).value(), expected) << hint;
  }
}

TEST(FileChecksum, EmptyFileMissingFileAndLogLines) {
  TempDir dir;
  write_text(dir.root() / "digits.txt", "123456789");
  write_text(dir.root() / "empty", "");
  fakes::ScopedCapture capture(log::Level::trace);
  const std::string digits = (dir.root() / "digits.txt").string();
  EXPECT_EQ(file_checksum_task(digits, 64).value(), "e3069283");
  EXPECT_EQ(file_checksum_task((dir.root() / "empty").string(), 64).value(), "00000000");
  const std::string missing = (dir.root() / "missing").string();
  EXPECT_EQ(file_checksum_task(missing, 64).error(), "파일 열기 실패: No such file or directory (os error 2)");
  // On Linux a directory can be opened for reading and fails at the first read, so this reaches
  // the read error and not the open error.
  auto directory = file_checksum_task(dir.root().string(), 64);
  EXPECT_EQ(directory.error(), "파일 읽기 실패: Is a directory (os error 21)");

  const auto records = capture.sink().records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].target, "Tovanta::file_transfer::file_handle");
  // The logged chunk_size is the caller's hint of 64, not the 4,096 it is clamped to.
  EXPECT_EQ(records[0].message, "[FileHandle] Calculating checksum: path=" + digits + ", chunk_size=64");
  EXPECT_EQ(records[1].message, "[FileHandle] File opened: " + digits + " (9 bytes)");
  EXPECT_EQ(records[2].message, "[FileHandle] Checksum calculated: e3069283 (9 bytes read)");
  EXPECT_TRUE(capture.sink().contains("[FileHandle] Failed to open file: " + missing +
                                      ", error: No such file or directory (os error 2)"));
  EXPECT_TRUE(capture.sink().contains("[FileHandle] Read error: Is a directory (os error 21)"));
}

// Holds owned strings because the recorder receives string views, which may not outlive the
// callback.
struct RecordedFailure {
  std::string command;
  std::string error;
  monitoring::ContextPairs pairs;
};

class ChunkReadTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Members initialize in declaration order, so dir has to stay above path.
  std::string path = (dir.root() / "data.bin").string();
  std::vector<RecordedFailure> failures;
  CommandFailureRecorder recorder = [this](std::string_view command, std::string_view error,
                                           const monitoring::ContextPairs& pairs) {
    failures.push_back({std::string(command), std::string(error), pairs});
  };

  void SetUp() override { write_text(path, "0123456789"); }
  std::string read(std::uint64_t offset, std::uint64_t length) {
    auto bytes = read_file_chunk(path, offset, length, recorder);
    if (!bytes) return "error: " + bytes.error();
    return std::string(bytes->begin(), bytes->end());
  }
};

TEST_F(ChunkReadTest, ReadsAreShortAtTheEndAndEmptyPastIt) {
  EXPECT_EQ(read(0, 4), "0123");
  EXPECT_EQ(read(8, 4), "89");
  EXPECT_EQ(read(10, 4), "");
  EXPECT_EQ(read(1'000, 4), "");
  EXPECT_EQ(read(3, 0), "");
  // A length far beyond any memory is bounded by what the file holds.
  EXPECT_EQ(read(0, 1ull << 40), "0123456789");
  // Offset plus length would wrap around here (5 + UINT64_MAX is 4 in 64 bits), yet the read still
  // returns the rest of the file.
  EXPECT_EQ(read(5, UINT64_MAX), "56789");
  EXPECT_TRUE(failures.empty());
}

TEST_F(ChunkReadTest, FailuresAreRecordedWithPathOffsetAndLength) {
  fakes::ScopedCapture capture(log::Level::trace);
  EXPECT_EQ(read(0, 4), "0123");
  const std::string missing = (dir.root() / "missing.bin").string();
  auto open_failed = read_file_chunk(missing, 7, 9, recorder);
  EXPECT_EQ(open_failed.error(), "파일 열기 실패: No such file or directory (os error 2)");
  // 2^63 is one more than a signed 64-bit file offset can hold, so the seek is refused with EINVAL
  // before any read.
  EXPECT_EQ(read(1ull << 63, 4), "error: Seek 실패: Invalid argument (os error 22)");
  auto read_failed = read_file_chunk(dir.root().string(), 0, 4, recorder);
  EXPECT_EQ(read_failed.error(), "읽기 실패: Is a directory (os error 21)");

  // Three failures for four calls: the successful first read adds no entry.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].command, "ft_read_file_chunk");
  EXPECT_EQ(failures[0].error, open_failed.error());
  EXPECT_EQ(failures[0].pairs, (monitoring::ContextPairs{{"path", missing}, {"offset", "7"}, {"length", "9"}}));
  EXPECT_EQ(failures[1].pairs,
            (monitoring::ContextPairs{{"path", path}, {"offset", "9223372036854775808"}, {"length", "4"}}));
  EXPECT_EQ(failures[2].error, "읽기 실패: Is a directory (os error 21)");

  const auto records = capture.sink().records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].target, "Tovanta::file_transfer");
  EXPECT_EQ(records[0].message, "[FileTransfer/Read] Reading chunk: offset=0, length=4, file=" + path);
  EXPECT_EQ(records[1].message, "[FileTransfer/Read] Read 4 bytes from file (offset=0, requested=4)");
  EXPECT_TRUE(capture.sink().contains("[FileTransfer/Read] File open FAILED: " + missing +
                                      ", error: No such file or directory (os error 2)"));
  EXPECT_TRUE(capture.sink().contains("[FileTransfer/Read] Seek FAILED: offset=9223372036854775808, error: "));
  EXPECT_TRUE(capture.sink().contains("[FileTransfer/Read] Read FAILED: length=4, error: Is a directory"));
}

}  // namespace
}  // namespace tovanta::file_transfer
