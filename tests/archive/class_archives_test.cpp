/*
 * Exercises the unpacking and repackaging of class archives through the IPC fixture: small helpers
 * build the JSON arguments, send them by command name and return the reply text, which starts with
 * "rejected: " on failure. What a command left on disk is then compared with the expected files in
 * a private temporary folder, since partial results and leftovers are part of the behaviour.
 * Source archives mostly come from a Python script and must be built before the command runs. The
 * 32-bit limit cases call the repackaging function directly, because they pass lowered limits.
 */
#include "commands/class_archives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "archive/class_archive.h"
#include "archive_test_support.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::commands {
namespace {

using namespace archive::testing;

// Every path below `root`, relative, sorted; folders end with "/".
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    auto relative = fs::relative(item.path(), root).string();
    if (item.is_directory() && !item.is_symlink()) relative += "/";
    out.push_back(relative);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Json text_entry(std::string name, std::string text) {
  return Json{{"name", std::move(name)}, {"text", std::move(text)}};
}

class ClassArchives : public ipc::testing::IpcTest {
 protected:
  TempDir dir;

  void SetUp() override {
    clock.set_unix_time_ms(1709644455000);  // 2024-03-05 13:14:15 UTC
    register_class_archive_commands(commands);
  }

  // Returns the manifest's text as a JSON string literal on success, or "rejected: " and the
  // error. The files go to `target_dir` and a copy of the source to `package`.
  std::string unzip(const fs::path& source, const fs::path& target_dir, const fs::path& package) {
    return answer("class_collection_unzip", Json{{"sourcePath", source.string()},
                                                 {"targetDir", target_dir.string()},
                                                 {"targetPackagePath", package.string()}});
  }

  // Each source is sent as a pair of local path and entry name. On success the reply is the size
  // of the finished archive in decimal digits.
  std::string repackage(const std::vector<std::pair<std::string, std::string>>& sources, const std::string& manifest,
                        const fs::path& target) {
    Json files = Json::array();
    for (const auto& [local, entry] : sources) files.push_back(Json::array({local, entry}));
    return answer("class_collection_repackage",
                  Json{{"sourceFiles", files}, {"manifestJson", manifest}, {"targetPackagePath", target.string()}});
  }
};

TEST_F(ClassArchives, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

// One archive with its expected reply and the complete state of its case folder afterwards. `disk`
// must match exactly, while `files` names only those whose contents are compared too.
struct UnpackCase {
  std::string label;
  Json archive;  // a make_zip.py description; null: no source file; a string: the source file's bytes
  std::string reply;
  std::vector<std::string> disk;  // below the case folder: in.classpack is the source, kept.classpack the copy
  std::map<std::string, std::string> files = {};
};

// Starts with a UTF-8 byte order mark, which has to come back unchanged in the reply; the second
// constant is the same text as a JSON literal, with its quotes escaped.
const std::string kManifest = "\xEF\xBB\xBF{\"version\":1,\"name\":\"Ma classe\"}";
const std::string kManifestReply = "\"\xEF\xBB\xBF{\\\"version\\\":1,\\\"name\\\":\\\"Ma classe\\\"}\"";

TEST_F(ClassArchives, UnpackingCases) {
  const auto entries = [](std::vector<Json> list) { return Json{{"entries", std::move(list)}}; };
  // Entries are unpacked by their last name part, so "files/a_x.pdf" becomes out/deep/dir/a_x.pdf,
  // and of a/x.pdf and b/x.pdf the later one stays. Folder and link entries are passed over. Only
  // a manifest.json at the archive's root supplies the reply, the last one if there are two; one
  // in a sub-folder is an ordinary file. Failures show the order of the work: the copy is made
  // before the ZIP is opened, so a source that is no ZIP leaves a copy but no target folder, and a
  // failing entry leaves the earlier files in place.
  const std::vector<UnpackCase> cases = {
      {"flat",
       entries({text_entry("manifest.json", kManifest),
                {{"name", "files/a_x.pdf"}, {"text", "pdf"}, {"method", "deflate"}}}),
       kManifestReply,
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/", "out/deep/dir/a_x.pdf"},
       {{"out/deep/dir/a_x.pdf", "pdf"}}},
      {"later wins",
       entries({text_entry("a/x.pdf", "first"), text_entry("manifest.json", "{}"), text_entry("b/x.pdf", "second")}),
       "\"{}\"",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/", "out/deep/dir/x.pdf"},
       {{"out/deep/dir/x.pdf", "second"}}},
      {"backslash",
       entries({text_entry("manifest.json", "{}"), text_entry("files\\y.mp4", "video")}),
       "\"{}\"",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/", "out/deep/dir/y.mp4"},
       {{"out/deep/dir/y.mp4", "video"}}},
      {"directory and link",
       entries({{{"name", "files/"}, {"create_system", 3}, {"external_attr", 040755u << 16}},
                {{"name", "files/link.pdf"},
                 {"text", "/etc/passwd"},
                 {"create_system", 3},
                 {"external_attr", 0120777u << 16}},
                text_entry("manifest.json", "{}")}),
       "\"{}\"",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/"}},
      {"two root manifests",
       entries({text_entry("manifest.json", "{\"n\":1}"), text_entry("manifest.json", "{\"n\":2}")}),
       R"("{\"n\":2}")",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/"}},
      {"manifest only in a sub-folder",
       entries({text_entry("sub/manifest.json", "{}")}),
       "rejected: manifest.json missing in classpack",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/", "out/deep/dir/manifest.json"}},
      {"no entries",
       entries({}),
       "rejected: manifest.json missing in classpack",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/"}},
      {"not a zip",
       "just text",
       "rejected: read zip failed: invalid Zip archive: Could not find central directory end",
       {"in.classpack", "kept.classpack"}},
      {"missing source", nullptr, "rejected: copy failed: No such file or directory (os error 2)", {}},
      {"manifest not UTF-8",
       entries({{{"name", "manifest.json"}, {"hex", "7b2263223a22e9227d"}}}),
       "rejected: read manifest failed: stream did not contain valid UTF-8",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/"}},
      {"encrypted entry at index 2",
       {{"writer", "raw"},
        {"entries", Json::array({text_entry("files/1.pdf", "one"),
                                 text_entry("files/2.pdf", "two"),
                                 {{"name", "files/3.pdf"}, {"text", "three"}, {"encrypted", true}},
                                 text_entry("manifest.json", "{}")})}},
       "rejected: zip entry 2 failed: unsupported Zip archive: Password required to decrypt file",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/", "out/deep/dir/1.pdf",
        "out/deep/dir/2.pdf"},
       {{"out/deep/dir/1.pdf", "one"}, {"out/deep/dir/2.pdf", "two"}}},
      {"flipped CRC",
       {{"writer", "raw"},
        {"entries", Json::array({text_entry("manifest.json", "{}"),
                                 {{"name", "files/a.pdf"}, {"text", "pdf bytes"}, {"bad_crc", true}}})}},
       "rejected: extract a.pdf failed: Invalid checksum",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/", "out/deep/dir/a.pdf"},
       {{"out/deep/dir/a.pdf", "pdf bytes"}}},
      {"ZIP64 directory",
       {{"writer", "raw"},
        {"zip64", true},
        {"entries", Json::array({text_entry("manifest.json", "{}"),
                                 {{"name", "files/v.mp4"}, {"text", "video"}, {"method", "zstd"}}})}},
       "\"{}\"",
       {"in.classpack", "kept.classpack", "out/", "out/deep/", "out/deep/dir/", "out/deep/dir/v.mp4"},
       {{"out/deep/dir/v.mp4", "video"}}},
  };

  // All archives are built in one script run. A string becomes the source file as it is, and a
  // null gets no file, which makes the copy fail.
  Json jobs = Json::array();
  for (const auto& c : cases) {
    fs::create_directories(dir / c.label);
    if (c.archive.is_object()) {
      Json job = c.archive;
      job["out"] = (dir / c.label / "in.classpack").string();
      jobs.push_back(job);
    } else if (c.archive.is_string()) {
      write_file(dir / c.label / "in.classpack", c.archive.get<std::string>());
    }
  }
  make_zips(dir / "jobs.json", jobs);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto folder = dir / c.label;
    EXPECT_EQ(unzip(folder / "in.classpack", folder / "out/deep/dir", folder / "kept.classpack"), c.reply);
    EXPECT_EQ(listing(folder), c.disk);
    for (const auto& [path, bytes] : c.files) EXPECT_EQ(read_file(folder / path), bytes) << path;
    // With a missing source there is no copy to compare. The boolean comparison keeps a mismatch
    // from printing two binary archives.
    if (fs::exists(folder / "kept.classpack")) {
      EXPECT_TRUE(read_file(folder / "kept.classpack") == read_file(folder / "in.classpack"));
    }
  }
}

// The kernel's count of this process's resident memory ("VmRSS" or "VmHWM", its peak), in bytes.
std::uint64_t resident_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // A line reads like "VmRSS:    2048 kB": the offset steps over the name and the colon, stoull
    // skips the blanks and stops at the unit, and 2048 * 1024 gives 2,097,152 bytes.
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// How far the resident memory peaked above its level before `work`.
template <typename Work>
std::uint64_t peak_memory_growth(Work work) {
  // The temporary stream is flushed and closed at the end of this statement, so the reset takes
  // effect before the level is read. Without it an earlier, higher peak of the process would count
  // as growth.
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current level
  const auto before = resident_bytes("VmRSS");
  work();
  const auto peak = resident_bytes("VmHWM");
  // Guards the unsigned subtraction, which would wrap to a huge number if the peak read lower than
  // the start.
  return peak > before ? peak - before : 0;
}

// A manifest of 600 MiB of blanks (about 600 KiB compressed) is refused before it is read into memory.
TEST_F(ClassArchives, AHugeManifestIsRefusedWithLittleMemory) {
  make_zips(
      dir / "jobs.json",
      Json::array(
          {{{"out", (dir / "huge.classpack").string()},
            {"entries", Json::array({{{"name", "manifest.json"}, {"blanks", 600 << 20}, {"method", "deflate"}}})}}}));
  const auto grown = peak_memory_growth([&] {
    EXPECT_EQ(unzip(dir / "huge.classpack", dir / "out", dir / "kept.classpack"),
              "rejected: read manifest failed: larger than 16 MiB");
  });
  // 64 MiB leaves room for the 16 MiB limit and buffers, yet holding the whole 600 MiB manifest
  // would exceed it many times.
  EXPECT_LT(grown, 64u << 20);
}

// Names that do not name a file inside the folder fail the import; nothing lands outside it.
TEST_F(ClassArchives, UnsafeNamesLeaveNothingOutsideTheFolder) {
  // Each pair is the stored name and the name the error shows, which is the last part: "a/.." is
  // reported as "..". The name with a NUL byte needs its explicit length of 9, since a plain
  // literal would end after "files/a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", ".."}, {".", "."}, {"C:x", "C:x"}, {"a/..", ".."}, {std::string("files/a\0b", 9), std::string("a\0b", 3)},
      {"", ""}};
  Json jobs = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The target sits inside "work", so a file written through ".." would land in a folder that
    // the listing covers.
    fs::create_directories(dir / std::to_string(i) / "work");
    const std::string& name = cases[i].first;
    jobs.push_back({{"out", (dir / std::to_string(i) / "in.classpack").string()},
                    {"writer", "raw"},
                    {"entries", Json::array({text_entry("manifest.json", "{}"), text_entry(name, "evil")})}});
  }
  make_zips(dir / "jobs.json", jobs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto folder = dir / std::to_string(i);
    SCOPED_TRACE(i);
    const auto reply = unzip(folder / "in.classpack", folder / "work" / "out", folder / "kept.classpack");
    EXPECT_EQ(reply, "rejected: create " + cases[i].second + " failed: invalid Zip archive: unsafe entry name");
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"in.classpack", "kept.classpack", "work/", "work/out/"}));
  }
}

TEST_F(ClassArchives, ALinkInTheFolderIsNeverFollowed) {
  const auto outside = dir / "outside.txt";
  write_file(outside, "keep me");
  fs::create_directories(dir / "out");
  // The link carries the name that the entry files/x.pdf unpacks to, so following it would
  // overwrite the file outside.
  fs::create_symlink(outside, dir / "out" / "x.pdf");
  make_zip(dir / "in.classpack",
           {{"entries", Json::array({text_entry("manifest.json", "{}"), text_entry("files/x.pdf", "evil")})}});
  // Error 40 is ELOOP, the answer of Linux when a file is opened without following links and the
  // name is a link.
  EXPECT_EQ(unzip(dir / "in.classpack", dir / "out", dir / "kept.classpack"),
            "rejected: create x.pdf failed: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(outside), "keep me");
}

// The copy goes through a temporary sibling: a failed copy leaves nothing new, and an old copy is replaced whole.
TEST_F(ClassArchives, AFailedCopyLeavesNothingNew) {
  write_file(dir / "in.classpack", "bytes");
  EXPECT_EQ(unzip(dir / "in.classpack", dir / "out", dir / "missing" / "kept.classpack"),
            "rejected: copy failed: No such file or directory (os error 2)");
  fs::create_directories(dir / "kept.classpack");
  EXPECT_EQ(unzip(dir / "in.classpack", dir / "out", dir / "kept.classpack"),
            "rejected: copy failed: Is a directory (os error 21)");
  // No temporary file is left, and "out" was not even created, because unpacking starts only after
  // the copy succeeded.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.classpack", "kept.classpack/"}));
}

TEST_F(ClassArchives, RepackagingWritesTheLayoutAndRoundTrips) {
  const std::string pdf = sample_bytes();
  write_file(dir / "a.pdf", pdf);
  write_file(dir / "b.mp4", "video bytes");
  const auto target = dir / "c.classpack";
  write_file(target, "old archive");
  write_file(dir / "c.classpack.tmp", std::string(100'000, 'z'));  // left by an earlier failure

  const auto reply = repackage(
      {{(dir / "a.pdf").string(), "files/1_a.pdf"}, {(dir / "b.mp4").string(), "files/2_b.mp4"}}, kManifest, target);
  EXPECT_EQ(reply, std::to_string(fs::file_size(target)));
  EXPECT_FALSE(fs::exists(dir / "c.classpack.tmp"));
  // Read back by Python's zipfile, so the directory and time stamps are checked by code other than
  // the project's reader. The manifest comes first, then the sources in the order given.
  const auto stamps = run_tool({"python3", "-c",
                                "import sys, zipfile\n"
                                "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.date_time)",
                                target.string()});
  // The clock stands at 13:14:15, but ZIP times count in steps of two seconds, so 15 is stored as
  // 14.
  EXPECT_EQ(stamps.output,
            "manifest.json (2024, 3, 5, 13, 14, 14)\nfiles/1_a.pdf (2024, 3, 5, 13, 14, 14)\n"
            "files/2_b.mp4 (2024, 3, 5, 13, 14, 14)\n");

  EXPECT_EQ(unzip(target, dir / "out", dir / "kept.classpack"), kManifestReply);
  EXPECT_TRUE(read_file(dir / "out" / "1_a.pdf") == pdf);
  EXPECT_EQ(read_file(dir / "out" / "2_b.mp4"), "video bytes");

  // No source files: the manifest alone, even when it is empty.
  const auto empty_reply = repackage({}, "", target);
  EXPECT_EQ(empty_reply, std::to_string(fs::file_size(target)));
  auto read = read_all(target);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].name, "manifest.json");
  EXPECT_EQ((*read)[0].bytes, "");
}

TEST_F(ClassArchives, RepackagingFailuresKeepTheOldArchive) {
  write_file(dir / "a.pdf", "pdf");
  const auto target = dir / "c.classpack";
  const auto a = (dir / "a.pdf").string();
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> sources;
    std::string reply;
  };
  // The writer adds manifest.json itself before the sources, so a source of that name counts as a
  // duplicate. The missing file comes second, after another source has already been added.
  const std::vector<Case> cases = {
      {"duplicate",
       {{a, "files/a"}, {a, "files/a"}},
       "rejected: start files/a failed: invalid Zip archive: Duplicate filename"},
      {"second manifest",
       {{a, "manifest.json"}},
       "rejected: start manifest.json failed: invalid Zip archive: Duplicate filename"},
      {"missing local file",
       {{a, "files/a"}, {(dir / "gone.pdf").string(), "files/gone"}},
       "rejected: open " + (dir / "gone.pdf").string() + " failed: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(target, "old archive");
    EXPECT_EQ(repackage(c.sources, "{}", target), c.reply);
    EXPECT_EQ(read_file(target), "old archive");
    // The archive is built in the temporary file and renamed over the target at the end. A failure
    // leaves that file behind, unlike the failed copy when unpacking; the next run overwrites it.
    EXPECT_TRUE(fs::exists(dir / "c.classpack.tmp"));
  }
  EXPECT_EQ(repackage({}, "{}", dir / "no" / "such" / "c.classpack"),
            "rejected: create tmp failed: No such file or directory (os error 2)");
  // The temporary file beside the folder can be written in full; only the rename onto a folder
  // fails, with the finished archive left under its temporary name.
  fs::create_directories(dir / "folder.classpack" / "inside");
  EXPECT_EQ(repackage({}, "{}", dir / "folder.classpack"), "rejected: rename failed: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(dir / "folder.classpack.tmp"));
}

TEST_F(ClassArchives, ArgumentsAreDecodedBeforeAnythingIsDone) {
  // A usable path, so the empty listing at the end shows that the bad argument stopped the command
  // before it created the temporary file.
  const auto target = dir / "c.classpack";
  EXPECT_EQ(answer("class_collection_repackage", Json{{"sourceFiles", Json::array({Json::array({"only one"})})},
                                                      {"manifestJson", "{}"},
                                                      {"targetPackagePath", target.string()}}),
            "rejected: invalid args `sourceFiles` for command `class_collection_repackage`: invalid length 1, "
            "expected a tuple of size 2");
  // The source does not exist either, yet the reply is about the type of `targetDir`: decoding
  // comes before the copy.
  EXPECT_EQ(answer("class_collection_unzip", Json{{"sourcePath", "x"}, {"targetDir", 3}, {"targetPackagePath", "y"}}),
            "rejected: invalid args `targetDir` for command `class_collection_unzip`: invalid type: integer `3`, "
            "expected a string");
  EXPECT_TRUE(listing(dir.path()).empty());
}

// The writer's 32-bit limits, lowered so that no test needs 4 GiB.
TEST_F(ClassArchives, RepackagingStopsAtThe32BitLimits) {
  write_file(dir / "big.pdf", std::string(101, 'b'));
  write_file(dir / "small.pdf", "s");
  const auto target = (dir / "c.classpack").string();
  const auto big = archive::ClassArchiveSource{(dir / "big.pdf").string(), "files/big.pdf"};
  const auto small = archive::ClassArchiveSource{(dir / "small.pdf").string(), "files/small.pdf"};
  struct Case {
    std::string label;
    std::vector<archive::ClassArchiveSource> sources;
    std::string manifest;
    archive::WriterLimits limits;
    std::string error;
  };
  // With two entries allowed, the manifest and small.pdf fill the archive and big.pdf is the
  // third. With an offset limit of 150, the header of big.pdf still starts within it, but its 101
  // bytes push the end of the entry beyond. Whatever comes next is refused: the header of
  // small.pdf when there is another source, otherwise the directory.
  const std::vector<Case> cases = {
      {"source of the size limit + 1",
       {big},
       "{}",
       {.max_entry_size = 100},
       "copy files/big.pdf failed: Large file option has not been set"},
      {"manifest of the size limit + 1",
       {},
       std::string(101, ' '),
       {.max_entry_size = 100},
       "write manifest failed: Large file option has not been set"},
      {"an entry past the entry count",
       {small, big},
       "{}",
       {.max_entries = 2},
       "start files/big.pdf failed: i/o error: Large file option has not been set"},
      {"a header past the offset limit",
       {big, small},
       "{}",
       {.max_offset = 150},
       "start files/small.pdf failed: i/o error: Large file option has not been set"},
      {"the directory past the offset limit",
       {big},
       "{}",
       {.max_offset = 150},
       "finish zip failed: i/o error: Large file option has not been set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = archive::repackage_class_archive(c.sources, c.manifest, target, 0, c.limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(target));
  }
  // A file of exactly the limit is accepted, 101 bytes against 101, so the limit is inclusive.
  EXPECT_TRUE(archive::repackage_class_archive({big}, "{}", target, 0, {.max_entry_size = 101}));
}

}  // namespace
}  // namespace tovanta::commands
