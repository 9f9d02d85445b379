/*
 * Checks how variables from ".env" and "reportenv" files are merged into an environment, and which
 * lines the parser refuses. The fixture builds a small folder tree; each test writes files at
 * chosen depths, loads from a working folder and reads the fake environment back.
 */
#include "app/env_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/fake_environment.h"

namespace tovanta::app {
namespace {

namespace fs = std::filesystem;

class EnvFiles : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("tovanta-envfiles-" + std::to_string(::getpid()));
  fakes::FakeEnvironment environment{{"FROM_PROCESS", "process"}};

  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(root / "project/sub/dir");
  }
  void TearDown() override { fs::remove_all(root); }

  // The temporary stream closes at the end of the statement, so the text is on disk before
  // load_env_files runs.
  void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(EnvFiles, ProcessWinsOverReportenvWhichWinsOverDotEnv) {
  // ".env" sits next to the working folder, "reportenv" two folders up: each is found on its own.
  write(root / "project/sub/.env", "FROM_PROCESS=dotenv\nSHARED=dotenv\nONLY_DOTENV=yes\n");
  write(root / "project/reportenv", "FROM_PROCESS=reportenv\nSHARED=reportenv\nONLY_REPORTENV=1\n");
  load_env_files(environment, root / "project/sub/dir");
  EXPECT_EQ(environment.get("FROM_PROCESS"), "process");
  EXPECT_EQ(environment.get("SHARED"), "reportenv");
  EXPECT_EQ(environment.get("ONLY_DOTENV"), "yes");
  EXPECT_EQ(environment.get("ONLY_REPORTENV"), "1");
}

TEST_F(EnvFiles, NearestFileWinsAndOnlyItIsRead) {
  write(root / ".env", "FAR=1\n");
  write(root / "project/.env", "NEAR=1\n");
  // The search goes upwards from "project/sub" and ends at "project/.env", so the file in the root
  // is not merged in.
  load_env_files(environment, root / "project/sub");
  EXPECT_EQ(environment.get("NEAR"), "1");
  EXPECT_EQ(environment.get("FAR"), std::nullopt);
}

TEST_F(EnvFiles, BadLineStopsTheFileAndKeepsEarlierLines) {
  // Covers a comment, a blank line, an "export" prefix, an escape in double quotes, a literal '$'
  // in single quotes, and a plain value that is trimmed and cut at '#'. The bad line has no '='.
  write(root / "project/.env",
        "# comment\n\nexport FIRST=one\nQUOTED=\"a b\\n\" # note\nSINGLE='x $y'\nPLAIN = value # cut\n"
        "this line is bad\nAFTER=lost\n");
  load_env_files(environment, root / "project");
  EXPECT_EQ(environment.get("FIRST"), "one");
  EXPECT_EQ(environment.get("QUOTED"), "a b\n");
  EXPECT_EQ(environment.get("SINGLE"), "x $y");
  EXPECT_EQ(environment.get("PLAIN"), "value");
  EXPECT_EQ(environment.get("AFTER"), std::nullopt);
}

TEST_F(EnvFiles, MissingFilesChangeNothing) {
  load_env_files(environment, root / "project/sub/dir");
  EXPECT_EQ(environment.get("FROM_PROCESS"), "process");
}

TEST(EnvLine, UnparsableLines) {
  // In turn: no '=', an empty key, a key that starts with a digit, an unclosed quote, text after
  // the closing quote, and an unknown escape.
  for (std::string_view line : {"NOEQUALS", "=value", "1KEY=x", "KEY=\"open", "KEY='a' trailing", "KEY=\"\\q\""}) {
    EXPECT_FALSE(parse_env_line(line)) << line;
  }
}

}  // namespace
}  // namespace tovanta::app
