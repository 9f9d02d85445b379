/*
 * Exercises a secret store both through its commands and by direct calls, on a real file in a
 * temporary folder, and judges it by what is left on disk: contents, permission bits and side
 * files. The fixture builds a fake environment around the folder, derives the secrets path from it
 * and registers the commands over a store on that path. Tests send a command, compare its textual
 * answer and then inspect the file. Further stores opened on the same path show what holds without
 * the first store's memory.
 */
#include "secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "commands/secret_store.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_environment.h"
#include "fakes/temp_dir.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::secrets {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "eyJ-very-secret-token";

// The mask drops the file type bits, so a private file compares as 0600 and a private folder as
// 0700. stat follows links, so for a link the target's bits are returned. If stat fails, the test
// fails with the path and the zeroed struct yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// The commands through a dispatcher, each instance with its own store on the same file, as after a restart.
class SecretStoreCommands : public ipc::testing::IpcTest {
 protected:
  fs::path file;
  fakes::ScopedCapture capture{log::Level::trace};

  void SetUp() override {
    root = std::make_unique<fakes::TempDir>("tovanta-secrets");
    const fakes::FakeEnvironment environment{{"HOME", root->root().string()}};
    // The dereference relies on HOME being set: an empty environment gives nullopt.
    file = *secrets_file_path(environment, "com.halvorn.app");
    commands::register_secret_store_commands(commands, std::make_shared<SecretStore>(file));
  }

  std::unique_ptr<fakes::TempDir> root;
};

TEST(SecretsFilePath, LivesInTheApplicationsLocalDataFolder) {
  EXPECT_EQ(secrets_file_path(fakes::FakeEnvironment{{"HOME", "/home/u"}}, "com.halvorn.app"),
            fs::path("/home/u/.local/share/com.halvorn.app/secrets.json"));
  EXPECT_EQ(secrets_file_path(fakes::FakeEnvironment{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "app"),
            fs::path("/data/app/secrets.json"));
  // A relative XDG_DATA_HOME is ignored and the default below HOME is used instead.
  EXPECT_EQ(secrets_file_path(fakes::FakeEnvironment{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}}, "app"),
            fs::path("/home/u/.local/share/app/secrets.json"));
  EXPECT_EQ(secrets_file_path(fakes::FakeEnvironment{}, "app"), std::nullopt);
}

TEST_F(SecretStoreCommands, StoresPrivatelyAndReadsBackInANewStoreWithoutLoggingValues) {
  // A key that was never set answers null and is not a rejection; a successful set answers null as
  // well.
  EXPECT_EQ(answer("secret_store_get", Json{{"key", "storage:accessToken"}}), "null");
  EXPECT_EQ(answer("secret_store_set", Json{{"key", "storage:accessToken"}, {"value", kToken}}), "null");
  EXPECT_EQ(answer("secret_store_set", Json{{"key", "device-setup"}, {"value", "s3cr3t \"quoted\" 한글"}}), "null");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  // A second dispatcher with a fresh store on the same file: the values come back from disk.
  ipc::CommandRegistry second;
  commands::register_secret_store_commands(second, std::make_shared<SecretStore>(file));
  // The second dispatcher borrows the fixture's runtime, app and states but has its own registry,
  // so its commands reach only the fresh store.
  auto restarted = ipc::Dispatcher::create(second, {runtime, app, states, {std::string(ipc::testing::kAppOrigin)}});
  ASSERT_TRUE(restarted);
  const auto read_back = [&](std::string key) {
    auto request = ipc::testing::make_request("secret_store_get", Json{{"key", std::move(key)}});
    ipc::testing::Call call;
    call.reply = ipc::testing::attach_reply(request);
    call.matched = restarted->invoke(std::move(request));
    return call.wait();
  };
  EXPECT_EQ(read_back("storage:accessToken"), Json(std::string(kToken)).dump());
  EXPECT_EQ(read_back("device-setup"), Json("s3cr3t \"quoted\" 한글").dump());

  // The capture starts at trace level, so verbose records are searched too. For the second value
  // the part before the quotes is enough, since escaping could change the rest.
  for (const auto& record : capture.sink().records()) {
    EXPECT_EQ(record.message.find(kToken), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("s3cr3t"), std::string::npos) << record.message;
  }
}

TEST_F(SecretStoreCommands, RemoveAndClearForgetValuesOnDisk) {
  ASSERT_EQ(answer("secret_store_set", Json{{"key", "a"}, {"value", "1"}}), "null");
  ASSERT_EQ(answer("secret_store_set", Json{{"key", "b"}, {"value", "2"}}), "null");
  EXPECT_EQ(answer("secret_store_remove", Json{{"key", "a"}}), "null");
  // Removing an unknown key succeeds and leaves the other entries alone, so only "b" remains in
  // the file.
  EXPECT_EQ(answer("secret_store_remove", Json{{"key", "never-set"}}), "null");
  EXPECT_EQ(Json::parse(fakes::read_text(file)), Json({{"b", "2"}}));
  // A leftover side file may still hold old values, so clear has to delete it along with the main
  // file.
  fakes::write_text(file.string() + ".tmp", R"({"b":"stale"})");
  EXPECT_EQ(answer("secret_store_clear", Json::object()), "null");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(answer("secret_store_get", Json{{"key", "b"}}), "null");
}

TEST_F(SecretStoreCommands, AStaleTemporaryFileIsIgnoredAndAnUnreadableFileCountsAsEmpty) {
  fakes::write_text(file, R"({"kept":"yes"})");
  // The closing brace is missing, as after an interrupted write. Its 0644 mode must not carry over
  // to the real file when the next set writes.
  fakes::write_text(file.string() + ".tmp", R"({"kept":"half-written")");
  ::chmod((file.string() + ".tmp").c_str(), 0644);
  EXPECT_EQ(answer("secret_store_get", Json{{"key", "kept"}}), "\"yes\"");
  ASSERT_EQ(answer("secret_store_set", Json{{"key", "new"}, {"value", "v"}}), "null");
  EXPECT_EQ(Json::parse(fakes::read_text(file)), Json({{"kept", "yes"}, {"new", "v"}}));
  EXPECT_EQ(mode_of(file), 0600u);

  fakes::write_text(file, "not json");
  SecretStore reopened(file);
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // the key has a value. Unparsable content gives success without a value.
  const auto kept = reopened.get("kept");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value());
  EXPECT_TRUE(reopened.set("fresh", "v"));
  EXPECT_EQ(Json::parse(fakes::read_text(file)), Json({{"fresh", "v"}}));
  EXPECT_TRUE(capture.sink().contains("is not a JSON object"));
}

TEST_F(SecretStoreCommands, AWiderExistingFolderIsMadePrivateAndBadArgumentsAreRefused) {
  fs::create_directories(file.parent_path());
  ::chmod(file.parent_path().c_str(), 0755);
  ASSERT_EQ(answer("secret_store_set", Json{{"key", "k"}, {"value", "v"}}), "null");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(answer("secret_store_set", Json{{"key", ""}, {"value", "v"}}), "rejected: secret store: the key is empty");
  // The value must be a string, so the number 5 is refused rather than converted.
  EXPECT_TRUE(answer("secret_store_set", Json{{"key", "k"}, {"value", 5}}).starts_with("rejected: "));
  EXPECT_TRUE(answer("secret_store_get", Json::object()).starts_with("rejected: "));
}

// Links planted at the store's names: the file is not read through one, and a linked folder is not narrowed.
TEST_F(SecretStoreCommands, LinksAtTheFileOrFolderAreNeitherReadNorChanged) {
  const fs::path elsewhere = root->root() / "elsewhere";
  fs::create_directories(elsewhere);
  fakes::write_text(elsewhere / "planted.json", R"({"k":"planted"})");
  fs::create_directories(file.parent_path());
  fs::create_symlink(elsewhere / "planted.json", file);
  SecretStore linked_file(file);
  // Here the outer result fails, unlike the unparsable file above, which counts as empty.
  EXPECT_FALSE(linked_file.get("k"));

  // The link goes first because fs::remove only deletes an empty folder. It removes the link
  // itself, not the planted target.
  fs::remove(file);
  fs::remove(file.parent_path());
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, file.parent_path());
  SecretStore linked_folder(file);
  EXPECT_FALSE(linked_folder.set("k", "v"));
  // A chmod through the folder link would have turned these bits into 0700.
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  EXPECT_FALSE(fs::exists(elsewhere / file.filename()));
}

TEST(SecretStore, WithoutADataFolderEveryOperationFails) {
  SecretStore store(std::nullopt);
  EXPECT_EQ(store.get("k").error(), "secret store unavailable: no data folder");
  EXPECT_EQ(store.set("k", "v").error(), "secret store unavailable: no data folder");
  EXPECT_EQ(store.clear().error(), "secret store unavailable: no data folder");
}

}  // namespace
}  // namespace tovanta::secrets
