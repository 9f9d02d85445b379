/*
 * Drives a telemetry client through its consent, device identifier, configuration and credential
 * calls, then checks both the getters and the files left under a temporary folder. The later
 * MonitoringCommands tests reach the same calls by command name and compare the reply text, while
 * the origin parser and the folder rules are tested as plain functions without a client. A target
 * to send to exists when consent, an address and the enabled flag come together, so several tests
 * give two of these and vary the third. GoogleTest builds a new fixture for each test, so client
 * state does not carry over.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/monitoring.h"
#include "fakes/fake_environment.h"
#include "ipc/ipc_fixture.h"
#include "monitoring/origin.h"
#include "monitoring/telemetry_support.h"

namespace tovanta::monitoring::testing {
namespace {

class TelemetrySettings : public ::testing::Test {
 protected:
  TempDir temp;
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  // The lambda reads `temp` and `clock`, and members are initialised in declaration order, so this
  // one has to stay below both. No consent file is written here, so a test starts without consent.
  std::shared_ptr<TelemetryClient> client = [&] {
    TelemetryServices services;
    services.clock = clock;
    services.folders = folders_in(temp.root());
    services.config.url = "https://ingest.example/api";
    return TelemetryClient::create(std::move(services));
  }();

  // The paths come from the client's own folders, so a test edits the same files the client reads.
  fs::path consent_file() const { return monitoring_consent_path(client->folders()); }
  fs::path device_id_file() const { return monitoring_device_id_path(client->folders()); }
};

TEST_F(TelemetrySettings, ConsentFileContentDecides) {
  EXPECT_FALSE(client->monitoring_consent_enabled()) << "no file means no consent";
  // White space at the ends is trimmed, then the text must be exactly "true" or "1". " true\n"
  // passes, "TRUE" fails on case, and "tru e" fails because an inner space is kept.
  const std::pair<std::string, bool> cases[] = {{" true\n", true}, {"1", true}, {"true", true},   {"TRUE", false},
                                                {"yes", false},    {"", false}, {"false", false}, {"tru e", false}};
  for (const auto& [content, expected] : cases) {
    // One client sees all the contents in turn, so the file has to be read again on each query; a
    // cached answer would fail from the first differing row on.
    write_text(consent_file(), content);
    EXPECT_EQ(client->monitoring_consent_enabled(), expected) << '"' << content << '"';
  }
}

TEST_F(TelemetrySettings, WithdrawalHoldsForTheProcessUntilConsentIsGivenAgain) {
  ASSERT_TRUE(client->set_consent(true, std::nullopt));
  EXPECT_EQ(read_text(consent_file()), "true");
  EXPECT_TRUE(client->monitoring_consent_enabled());
  // The address comes from the fixture's `services.config`, so consent alone is enough to produce
  // a target here.
  EXPECT_TRUE(client->current_ingest_target());

  // The report must exist before consent is withdrawn, or the check that it was deleted would
  // prove nothing.
  write_text(pending_fatal_report_path(client->folders()), "{}");
  ASSERT_TRUE(client->set_consent(false, std::string("ignored-when-off")));
  EXPECT_EQ(read_text(consent_file()), "false");
  EXPECT_FALSE(fs::exists(pending_fatal_report_path(client->folders())))
      << "withdrawing consent deletes the pending fatal report";
  EXPECT_EQ(client->current_monitoring_device_id(), std::nullopt);

  write_text(consent_file(), "true");  // someone else rewrites the file
  // The file now says "true", which would count as consent in a new client. The withdrawal made
  // through this client outranks it, so another writer cannot switch sending back on.
  EXPECT_FALSE(client->monitoring_consent_enabled());
  EXPECT_FALSE(client->current_ingest_target());

  // An explicit call with true lifts the withdrawal that the rewritten file could not.
  ASSERT_TRUE(client->set_consent(true, std::nullopt));
  EXPECT_TRUE(client->monitoring_consent_enabled());
}

TEST_F(TelemetrySettings, AFailedConsentWriteIsReportedAndTheIdentifierStillFollows) {
  // The vendor folder cannot be created where a file stands.
  write_text(temp.root() / "data" / "Halvorn", "not a folder");
  // The consent path runs through "Halvorn", which is now a regular file, so the write fails. The
  // identifier is still trimmed and kept in memory, from "  dev-7  " to "dev-7".
  const auto result = client->set_consent(true, std::string("  dev-7  "));
  ASSERT_FALSE(result);
  // 20 is ENOTDIR on Linux; the test pins the whole message, number included.
  EXPECT_EQ(result.error(), "monitoring consent write failed: Not a directory (os error 20)");
  EXPECT_EQ(client->current_monitoring_device_id(), "dev-7");
  // Consent that could not be stored does not count, even though the call asked for it.
  EXPECT_FALSE(client->monitoring_consent_enabled());
}

TEST_F(TelemetrySettings, DeviceIdentifierIsTrimmedAndLimitedTo64Characters) {
  const std::string id64(64, 'd');
  // The limit applies after trimming: 67 characters go in, the two spaces and the tab go, and the
  // remaining 64 are accepted.
  ASSERT_TRUE(client->set_consent(true, "  " + id64 + "\t"));
  EXPECT_EQ(client->current_monitoring_device_id(), id64);
  EXPECT_EQ(read_text(device_id_file()), id64);

  // One character over the limit, only white space, and empty: all three mean "no identifier" and
  // are not cut down to fit.
  for (const std::string& rejected : {std::string(65, 'd'), std::string("   "), std::string()}) {
    // A valid identifier is stored first, so the checks below show that a rejected one clears the
    // old value and its file instead of leaving them in place.
    ASSERT_TRUE(client->set_consent(true, id64));
    // A rejected identifier does not fail the call; consent is still stored.
    ASSERT_TRUE(client->set_consent(true, rejected));
    EXPECT_EQ(client->current_monitoring_device_id(), std::nullopt) << rejected.size();
    EXPECT_FALSE(fs::exists(device_id_file())) << rejected.size();
  }
  EXPECT_EQ(sanitize_monitoring_device_id(std::string(64, 'x') + " "), std::string(64, 'x'));
  EXPECT_EQ(sanitize_monitoring_device_id(" a b "), "a b");
}

TEST_F(TelemetrySettings, DeviceIdentifierIsReadFromItsFileOnFirstUse) {
  // The file is written before the client is first asked, and without any consent, so reading the
  // identifier does not depend on consent.
  write_text(device_id_file(), "\n stored-id \n");
  EXPECT_EQ(client->current_monitoring_device_id(), "stored-id");
  // Unlike the consent file, this one is cached after the first read, so a later edit goes
  // unnoticed by the running client.
  write_text(device_id_file(), "changed");
  EXPECT_EQ(client->current_monitoring_device_id(), "stored-id") << "read once";
}

TEST_F(TelemetrySettings, ConfigurationTrimsAndKeepsEarlierReleaseAndEnvironment) {
  ASSERT_TRUE(client->set_consent(true, std::nullopt));
  // The arguments are address, enabled flag, release and environment.
  client->apply_monitoring_configuration(std::string(" https://a.example/x "), true, std::string(" r1 "),
                                         std::string("staging"));
  EXPECT_EQ(client->current_ingest_target(), "https://a.example/x");

  // Blank values act differently by field: a blank address clears the old one, while a missing
  // release and a blank environment keep "r1" and "staging".
  client->apply_monitoring_configuration(std::string("  "), true, std::nullopt, std::string(" "));
  const auto config = client->monitoring_config_snapshot();
  EXPECT_EQ(config.url, std::nullopt);
  EXPECT_EQ(config.release, "r1");
  EXPECT_EQ(config.environment, "staging");
  EXPECT_FALSE(client->current_ingest_target());

  // The address is valid and consent is still given, so the false flag alone has to remove the
  // target.
  client->apply_monitoring_configuration(std::string("https://b.example/"), false, std::nullopt, std::nullopt);
  EXPECT_FALSE(client->current_ingest_target()) << "disabled";
}

TEST_F(TelemetrySettings, CredentialsNeedAPrintableTokenAndAnHttpOrigin) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> origin;
    // The normalised origin expected back, or nullopt when the pair must be refused as a whole.
    std::optional<std::string> stored_origin;
  };
  // Accepted origins are stored with a lower-case host and a written-out port, 443 for https and
  // 80 for http, and without path or query. The token is trimmed at its ends, but an inner space
  // or a non-ASCII letter refuses it. Token and origin are both needed.
  const Case cases[] = {
      {"tok", "https://Service.Example", "https://service.example:443"},
      {" tok ", "http://10.0.0.2:8080/path?q", "http://10.0.0.2:8080"},
      {"tok", "https://h.example:443", "https://h.example:443"},
      {"tok", "http://h.example", "http://h.example:80"},
      {"tok", "https://[::1]:8443", "https://[::1]:8443"},
      {"tok", "wss://h.example", std::nullopt},
      {"tok", "https://user@h.example", std::nullopt},
      {"tok", "https://user:pw@h.example", std::nullopt},
      {"tok", "https://h.example\\@evil.example", std::nullopt},
      {"to k", "https://h.example", std::nullopt},
      {"tök", "https://h.example", std::nullopt},
      {"", "https://h.example", std::nullopt},
      {"tok", std::nullopt, std::nullopt},
      {std::nullopt, "https://h.example", std::nullopt},
  };
  for (const auto& c : cases) {
    client->set_auth(std::string("previous"), std::string("https://old.example"));
    client->set_auth(c.token, c.origin);
    const auto auth = client->current_monitoring_auth();
    EXPECT_EQ(auth ? std::optional(auth->origin) : std::nullopt, c.stored_origin) << c.origin.value_or("(none)");
    if (auth) {
      EXPECT_EQ(auth->token, "tok");
    }
  }
}

TEST(MonitoringOrigin, StrictParserRefusesAmbiguousForms) {
  struct Case {
    std::string text;
    std::optional<std::string> origin;  // "-" when the URL parses without an http(s) origin
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com:443"},
      {"  HTTPS://Example.COM:443/a  ", "https://example.com:443"},
      {"http://127.0.0.1:3000/ingest", "http://127.0.0.1:3000"},
      {"https://example.com:/", "https://example.com:443"},
      {"ftp://example.com", "-"},
      {"ws://example.com", "-"},
      {"https://", std::nullopt},
      {"https:example.com", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com\x7f", std::nullopt},
      {"https://example.com\\path", std::nullopt},
      {"https://a@example.com", std::nullopt},
      {"https://@example.com", std::nullopt},
      {"https://example.com:65536", std::nullopt},
      {"https://example.com:8x", std::nullopt},
      {"https://127.1/", std::nullopt},
      {"https://0x7f.0.0.1/", std::nullopt},
      {"https://010.0.0.1/", std::nullopt},
      {"https://256.0.0.1/", std::nullopt},
      {"https://ex%61mple.com", std::nullopt},
      {"https://[::1", std::nullopt},
      {"//example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_monitoring_origin(c.text);
    if (!c.origin) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    // ASSERT stops the test here, because the next statement dereferences the result.
    ASSERT_TRUE(parsed) << c.text;
    const auto origin = url_origin(*parsed);
    EXPECT_EQ(origin.value_or("-"), *c.origin) << c.text;
  }
  // `text()` leaves out a default port, whereas `url_origin` writes it out. Scheme and host become
  // lower case; path, query and fragment stay.
  EXPECT_EQ(parse_monitoring_origin("HTTP://H.example:80/p?q#f")->text(), "http://h.example/p?q#f");
}

TEST(MonitoringPaths, DataFolderOrPrivateTemporaryFallback) {
  // With both variables set, XDG_DATA_HOME wins over HOME.
  const fakes::FakeEnvironment with_data{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}};
  const auto folders = monitoring_folders_from(with_data);
  EXPECT_EQ(monitoring_consent_path(folders), "/data/Halvorn/orvel-tolvic-monitoring-consent");
  EXPECT_EQ(monitoring_device_id_path(folders), "/data/Halvorn/orvel-tolvic-monitoring-device-id");
  EXPECT_EQ(pending_fatal_report_path(folders), "/data/Halvorn/monitoring/orvel-tolvic-pending-fatal.json");

  // A relative XDG_DATA_HOME is ignored, and the folder falls back to ".local/share" under HOME.
  const fakes::FakeEnvironment home_only{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}};
  EXPECT_EQ(monitoring_consent_path(monitoring_folders_from(home_only)),
            "/home/u/.local/share/Halvorn/orvel-tolvic-monitoring-consent");

  // Without a data folder the files go straight into the runtime folder, with no subfolder; the
  // "halvorn-" prefix takes the place of the vendor folder.
  const fakes::FakeEnvironment runtime_only{{"XDG_RUNTIME_DIR", "/run/user/7"}};
  const auto runtime = monitoring_folders_from(runtime_only);
  EXPECT_EQ(monitoring_consent_path(runtime), "/run/user/7/halvorn-orvel-tolvic-monitoring-consent");
  EXPECT_EQ(monitoring_device_id_path(runtime), "/run/user/7/halvorn-orvel-tolvic-monitoring-device-id");
  EXPECT_EQ(pending_fatal_report_path(runtime), "/run/user/7/halvorn-orvel-tolvic-pending-fatal.json");

  const fakes::FakeEnvironment nothing{};
  const auto shared = monitoring_folders_from(nothing);
  EXPECT_EQ(shared.temp.parent_path(), "/tmp");
  // Only the prefix is checked, so the rest of the folder name may differ between users or runs.
  EXPECT_TRUE(shared.temp.filename().string().starts_with("tovanta-"));
}

TEST(MonitoringPaths, PrivateTemporaryFolderMustBeTheUsersOwn) {
  TempDir temp;
  // `local_data` stays unset, which makes the consent path fall under `temp`.
  MonitoringFolders folders;
  folders.temp = temp.root() / "private";
  const auto file = monitoring_consent_path(folders);
  ASSERT_TRUE(ensure_parent_folder(file));
  // The mask leaves just the rwx bits of owner, group and others, which must come to 0700.
  EXPECT_EQ(fs::status(folders.temp).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link planted in the shared folder is refused.
  fs::remove(folders.temp);
  fs::create_directory(temp.root() / "elsewhere");
  // The target exists, so the refusal below cannot be put down to a dangling link.
  fs::create_directory_symlink(temp.root() / "elsewhere", folders.temp);
  EXPECT_FALSE(ensure_parent_folder(file));
  // So is a folder that was made first and left open to everyone; telemetry then writes nothing there.
  fs::remove(folders.temp);
  // The removal above took away the link and not its target, so a real folder can now be made
  // under the same name.
  fs::create_directory(folders.temp);
  // Set in a separate step because the umask would otherwise strip bits from the mode of a new
  // folder.
  fs::permissions(folders.temp, fs::perms::all);
  EXPECT_FALSE(ensure_parent_folder(file));
  EXPECT_FALSE(fs::exists(file));
}

// ---- the commands ----

class MonitoringCommands : public ipc::testing::IpcTest {
 protected:
  TempDir temp;
  // No address is configured here, so a target can appear only after `monitoring_configure` has
  // run.
  std::shared_ptr<TelemetryClient> telemetry = [&] {
    TelemetryServices services;
    services.clock = std::make_shared<SteppingClock>();
    services.folders = folders_in(temp.root());
    return TelemetryClient::create(std::move(services));
  }();

  // Before `::` only namespaces and types are looked up, so `commands::` is the namespace while
  // the argument `commands` is the object.
  void SetUp() override { commands::register_monitoring_commands(commands, telemetry); }
};

TEST_F(MonitoringCommands, RegisterAgainstTheTableAndReplyNull) {
  ASSERT_TRUE(commands.validate(states));
  EXPECT_EQ(answer("monitoring_configure", Json{{"url", "https://x.example/i"}, {"enabled", true}}), "null");
  EXPECT_EQ(answer("monitoring_set_auth", Json{{"token", "t"}, {"origin", "https://x.example"}}), "null");
  // The command normalises the origin as `set_auth` does, so the default port is written out.
  EXPECT_EQ(telemetry->current_monitoring_auth()->origin, "https://x.example:443");
  // An empty object is accepted: with token and origin both missing, the stored credentials are
  // cleared.
  EXPECT_EQ(answer("monitoring_set_auth", Json::object()), "null");
  EXPECT_FALSE(telemetry->current_monitoring_auth());
  EXPECT_EQ(answer("monitoring_set_consent", Json{{"enabled", true}, {"deviceId", "d1"}}), "null");
  // The address was set by the first command, but consent arrived only with the last one, so the
  // target is checked here.
  EXPECT_EQ(telemetry->current_ingest_target(), "https://x.example/i");
  EXPECT_EQ(telemetry->current_monitoring_device_id(), "d1");
}

TEST_F(MonitoringCommands, RequiredFlagsAreChecked) {
  // Both calls leave out `enabled`. Only the prefix is compared, so the wording of the reason is
  // free to change.
  EXPECT_TRUE(answer("monitoring_configure", Json{{"url", "https://x.example/i"}}).starts_with("rejected: "));
  EXPECT_TRUE(answer("monitoring_set_consent", Json{{"deviceId", "d"}}).starts_with("rejected: "));
}

TEST_F(MonitoringCommands, ConsentWriteFailureReachesThePage) {
  // An empty file is enough, since it only has to occupy the place of the vendor folder.
  write_text(temp.root() / "data" / "Halvorn", "");
  EXPECT_EQ(answer("monitoring_set_consent", Json{{"enabled", true}}),
            "rejected: monitoring consent write failed: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tovanta::monitoring::testing
