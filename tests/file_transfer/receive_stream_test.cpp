// Receive streams: open, chunked writes at offsets, close with the size, discard, and the whole-file write.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "file_transfer/receive_file.h"

namespace tovanta::file_transfer {
namespace {

namespace fs = std::filesystem;
using fakes::read_text;
using fakes::TempDir;
using fakes::write_text;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class ReceiveStreamTest : public ::testing::Test {
 protected:
  TempDir dir{"tovanta-streams"};
  ReceiveStreamRegistry registry;

  std::string wished(std::string_view name) const { return (dir.root() / name).string(); }

  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
  // open therefore marks the test as failed and carries on with an empty record.
  ReceivedFileRecord open(const std::string& handle, std::string_view name) {
    auto record = receive_stream_open_task(registry, handle, wished(name));
    EXPECT_TRUE(record) << record.error();
    return record.value_or(ReceivedFileRecord{});
  }
  // The ASSERT leaves only this helper, so the calling test goes on after a failed write. A good
  // write reports the length of its own chunk, not the size of the file.
  void write(const std::string& handle, std::uint64_t offset, std::string_view text) {
    auto written = receive_stream_write_task(registry, handle, offset, bytes_of(text));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, text.size());
  }
};

TEST_F(ReceiveStreamTest, TwoOpensOfOneNameMakeTwoFilesAndAReusedHandleMakesNone) {
  const auto first = open("h1", "movie.mp4");
  const auto second = open("h2", "movie.mp4");
  EXPECT_EQ(first.file_name, "movie.mp4");
  EXPECT_EQ(first.file_path, wished("movie.mp4"));
  EXPECT_EQ(second.file_name, "movie (1).mp4");
  // Compares the dumped text, so the order of the keys counts as well: filePath first, then
  // fileName.
  EXPECT_EQ(to_ordered_json(second).dump(),
            R"({"filePath":")" + wished("movie (1).mp4") + R"(","fileName":"movie (1).mp4"})");

  // The handle is checked before a file is created. The refused open leaves no other.bin, and the
  // folder still holds just the two movie files.
  auto reused = receive_stream_open_task(registry, "h1", wished("other.bin"));
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error(), "이미 열린 수신 스트림입니다: h1");
  EXPECT_FALSE(fs::exists(dir.root() / "other.bin"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 2);
}

TEST_F(ReceiveStreamTest, ChunksAtTheirOffsetsGiveTheSameFileInAnyOrder) {
  open("in-order", "a.bin");
  open("shuffled", "b.bin");
  write("in-order", 0, "0123456789");
  write("in-order", 10, "abcdefghij");
  write("in-order", 20, "KLMNO");
  write("shuffled", 20, "KLMNO");  // beyond the current end: the file grows
  write("shuffled", 0, "0123456789");
  write("shuffled", 10, "abcdefghij");

  // Close reports the size of the file, not where the last write ended: the shuffled stream wrote
  // last up to byte 20, yet its size is 10 + 10 + 5 = 25.
  auto in_order_size = receive_stream_close_task(registry, "in-order");
  auto shuffled_size = receive_stream_close_task(registry, "shuffled");
  ASSERT_TRUE(in_order_size && shuffled_size);
  EXPECT_EQ(*in_order_size, 25u);
  EXPECT_EQ(*shuffled_size, 25u);
  EXPECT_EQ(read_text(dir.root() / "a.bin"), "0123456789abcdefghijKLMNO");
  EXPECT_EQ(read_text(dir.root() / "b.bin"), read_text(dir.root() / "a.bin"));

  // Closed streams are gone; their handle ids can be opened again.
  EXPECT_EQ(receive_stream_close_task(registry, "in-order").error(), "수신 스트림이 없습니다: in-order");
  EXPECT_EQ(receive_stream_write_task(registry, "in-order", 0, bytes_of("x")).error(),
            "수신 스트림이 없습니다: in-order");
  // Closing frees the handle but keeps a.bin on disk, so the same wish under the same handle now
  // lands on a (1).bin.
  EXPECT_EQ(open("in-order", "a.bin").file_name, "a (1).bin");
}

TEST_F(ReceiveStreamTest, AnOffsetBeyondTheSignedFileRangeFailsTheSeek) {
  open("h", "x.bin");
  // 2^63 is one above the largest signed 64-bit offset, so it cannot be passed on as a file
  // position. The error must name the seek, before any byte is written.
  auto written = receive_stream_write_task(registry, "h", 1ull << 63, bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("파일 위치 이동 실패: ")) << written.error();
}

TEST_F(ReceiveStreamTest, DiscardOfAKnownHandleDeletesItsOwnFileWhateverPathIsGiven) {
  write_text(dir.root() / "bystander.txt", "stay");
  const auto record = open("h", "part.bin");
  write("h", 0, "partial");
  // While the handle is open, the stream's own file decides what is deleted and the path argument
  // is ignored. The discard also drops the stream, so the later close finds nothing.
  ASSERT_TRUE(receive_stream_discard_task(registry, "h", wished("bystander.txt")));
  EXPECT_FALSE(fs::exists(record.file_path));
  EXPECT_EQ(read_text(dir.root() / "bystander.txt"), "stay");
  EXPECT_EQ(receive_stream_close_task(registry, "h").error(), "수신 스트림이 없습니다: h");
}

TEST_F(ReceiveStreamTest, DiscardOfAnUnknownHandleDeletesOnlyFilesTheseCommandsMade) {
  write_text(dir.root() / "bystander.txt", "stay");
  const auto closed = open("h", "done.bin");
  // After the close the handle no longer leads to the file, so the discards below depend on the
  // registry remembering which paths the commands created.
  ASSERT_TRUE(receive_stream_close_task(registry, "h"));
  auto whole = write_unique_receive_file(registry, wished("whole.bin"), bytes_of("all of it"));
  ASSERT_TRUE(whole) << whole.error();

  // Files made earlier by the commands: deleted by path, a second time too (already gone counts as deleted).
  EXPECT_TRUE(receive_stream_discard_task(registry, "unknown", closed.file_path));
  EXPECT_FALSE(fs::exists(closed.file_path));
  EXPECT_TRUE(receive_stream_discard_task(registry, "unknown", closed.file_path));
  // Another spelling of the same path names the same file.
  EXPECT_TRUE(receive_stream_discard_task(registry, "unknown", (dir.root() / "x/../whole.bin").string()));
  EXPECT_FALSE(fs::exists(whole->file_path));

  // Any other path is left alone, existing or not.
  const std::string refused = "파일 삭제 실패: Operation not permitted (os error 1)";
  // An existing foreign file, a path that was never made and a relative path all get the same
  // text, so the answer does not tell whether the file exists.
  for (const std::string& other : {wished("bystander.txt"), wished("never-made.bin"), std::string("bystander.txt")}) {
    auto discarded = receive_stream_discard_task(registry, "unknown", other);
    ASSERT_FALSE(discarded) << other;
    EXPECT_EQ(discarded.error(), refused);
  }
  EXPECT_EQ(read_text(dir.root() / "bystander.txt"), "stay");
}

// A folder on the way swapped for a link after the file was made: the discard deletes nothing where the link leads.
TEST_F(ReceiveStreamTest, DiscardDoesNotFollowAFolderSwappedForALink) {
  const TempDir outside{"tovanta-streams-outside"};
  const auto closed = open("h", "in/part.bin");
  ASSERT_TRUE(receive_stream_close_task(registry, "h"));
  write_text(outside.root() / "part.bin", "theirs");
  // The remembered path string stays the same while its folder now leads outside. Being known to
  // the registry is thus not enough; the folders must be walked again without following links.
  fs::rename(dir.root() / "in", dir.root() / "in.moved");
  fs::create_directory_symlink(outside.root(), dir.root() / "in");

  auto discarded = receive_stream_discard_task(registry, "unknown", closed.file_path);
  ASSERT_FALSE(discarded);
  // Error 20 comes from the walk stopping at the link. An unknown path would have given error 1,
  // so this also shows that the path was still remembered.
  EXPECT_EQ(discarded.error(), "파일 삭제 실패: Not a directory (os error 20)");
  EXPECT_EQ(read_text(outside.root() / "part.bin"), "theirs");
}

TEST_F(ReceiveStreamTest, WholeFileWriteUsesTheSameNamingAndLeavesTheRegistryAlone) {
  write_text(dir.root() / "photo.jpg", "old");
  auto record = write_unique_receive_file(registry, wished("photo.jpg"), bytes_of("new photo"));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->file_name, "photo (1).jpg");
  EXPECT_EQ(read_text(record->file_path), "new photo");
  EXPECT_EQ(read_text(dir.root() / "photo.jpg"), "old");

  // Empty content is a valid file: it is created with size 0 and is not treated as a failure.
  auto empty = write_unique_receive_file(registry, wished("empty.bin"), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(fs::file_size(empty->file_path), 0u);

  // The whole-file write refuses a relative path with the same text as unique_receive_path.
  auto refused = write_unique_receive_file(registry, "relative.bin", bytes_of("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "저장 경로의 상위 디렉토리를 찾을 수 없습니다");
}

TEST_F(ReceiveStreamTest, AFailureInsideTheLockPoisonsTheRegistry) {
  open("h", "a.bin");
  // The exception passes through to the caller, but the registry stays unusable from then on. The
  // lambda spells out its Result type because a body that only throws gives nothing to deduce it
  // from.
  EXPECT_THROW((void)registry.with_streams([](auto&) -> Result<int> { throw std::runtime_error("disk on fire"); }),
               std::runtime_error);
  EXPECT_EQ(receive_stream_write_task(registry, "h", 0, bytes_of("x")).error(), "수신 스트림 잠금 실패");
  EXPECT_EQ(receive_stream_open_task(registry, "h2", wished("b.bin")).error(), "수신 스트림 잠금 실패");
  EXPECT_EQ(receive_stream_close_task(registry, "h").error(), "수신 스트림 잠금 실패");
  EXPECT_EQ(receive_stream_discard_task(registry, "h", "").error(), "수신 스트림 잠금 실패");
  // The lock is checked before the file is created, so the failed open leaves nothing on disk.
  EXPECT_FALSE(fs::exists(dir.root() / "b.bin"));
}

}  // namespace
}  // namespace tovanta::file_transfer
