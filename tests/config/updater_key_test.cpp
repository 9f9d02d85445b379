/*
 * Checks when an environment variable may replace the updater's public key. updater_pubkey_from()
 * decodes the value, looks for a comment line and a key line, decodes that line as well and
 * returns the original text if it fits, else the fallback it was given, with a warning for text
 * that is present but unreadable.
 */
#include "config/updater_key.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "core/base64.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_environment.h"

namespace tovanta::config {
namespace {

// Base64 twice: the key bytes are encoded as the second line, then the whole two-line file is
// encoded again.
std::string key_file(std::string_view key_bytes, std::string_view line_end = "\n") {
  return base64_encode("untrusted comment: minisign public key 0102030405060708" + std::string(line_end) +
                       base64_encode(key_bytes) + std::string(line_end));
}

// 42 bytes: the algorithm mark "Ed", eight bytes of key id and 32 of key.
const std::string kKey = "Ed" + std::string(8, '\x01') + std::string(32, '\x02');

TEST(UpdaterKey, TheVariableReplacesTheBuiltInKeyForTheRun) {
  for (const auto& value : {key_file(kKey), key_file(kKey, "\r\n")}) {
    const fakes::FakeEnvironment environment{{"TOVANTA_UPDATER_PUBKEY", value}};
    EXPECT_EQ(updater_pubkey_from(environment, "built-in"), value);
  }
  EXPECT_EQ(updater_pubkey_from(fakes::FakeEnvironment{}, "built-in"), "built-in");
  EXPECT_EQ(updater_pubkey_from(fakes::FakeEnvironment{{"TOVANTA_UPDATER_PUBKEY", ""}}, "built-in"), "built-in");
}

TEST(UpdaterKey, UnreadableValuesAreIgnoredWithAWarning) {
  // Each row breaks the reading in another way. The short key has 41 of the 42 bytes, and "ED"
  // shows that the algorithm mark is compared with regard to case.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not base64", "not base64!"},
      {"one line", base64_encode(base64_encode(kKey))},
      {"key line not base64", base64_encode("untrusted comment: x\n%%%\n")},
      {"short key", key_file(kKey.substr(0, 41))},
      {"wrong algorithm", key_file("ED" + kKey.substr(2))},
      {"raw key without a file", base64_encode(kKey)},
  };
  for (const auto& [name, value] : cases) {
    fakes::ScopedCapture capture;
    const fakes::FakeEnvironment environment{{"TOVANTA_UPDATER_PUBKEY", value}};
    EXPECT_EQ(updater_pubkey_from(environment, "built-in"), "built-in") << name;
    EXPECT_TRUE(capture.sink().contains("TOVANTA_UPDATER_PUBKEY is not a Base64 minisign public key")) << name;
  }
}

// The built-in key passes the same reading: the check refuses no real key file.
TEST(UpdaterKey, TheBuiltInKeyIsReadable) {
  const auto built_in = app_config().plugins.updater.pubkey;
  fakes::ScopedCapture capture;
  // The fallback differs from the built-in key, so getting that key back proves that it was read
  // from the variable.
  EXPECT_EQ(updater_pubkey_from(fakes::FakeEnvironment{{"TOVANTA_UPDATER_PUBKEY", built_in}}, "other"), built_in);
  EXPECT_FALSE(capture.sink().contains("TOVANTA_UPDATER_PUBKEY"));
}

}  // namespace
}  // namespace tovanta::config
