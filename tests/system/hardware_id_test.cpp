/*
 * Checks how a machine is reduced to one stable identifier. Candidate lines are normalized, the
 * first usable one is hashed, and "ORVEL-" is put in front; the board's lines are tried before the
 * machine's, and an error is returned if none is usable. The same path runs over a fake identity,
 * over Windows tools on a fake runner and over real files. The expected hashes recur between tests
 * because equal source values must give equal identifiers wherever they were read.
 */
#include "system/hardware_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_machine_identity.h"
#include "fakes/fake_process_runner.h"
#include "platform/linux/machine_identity.h"

namespace tovanta::system {
namespace {

using platform::ProcessOutput;

// The text is trimmed, its ASCII letters are raised, and at least eight characters must remain:
// "abcdefg" fails and "abcdefgh" passes. Values made of just zeros or just Fs, with or without
// dashes, are rejected as placeholders. No UUID shape is demanded, so even a plain sentence gets
// through.
TEST(NormalizeHardwareUuid, Table) {
  const struct {
    std::string_view line;
    std::optional<std::string> result;
  } cases[] = {
      {"  4c4c4544-0042-3510-8052-b4c04f4e4d32 \r", "4C4C4544-0042-3510-8052-B4C04F4E4D32"},
      {"UUID", std::nullopt},
      {"", std::nullopt},
      {"abcdefg", std::nullopt},
      {"abcdefgh", "ABCDEFGH"},
      {"00000000-0000-0000-0000-000000000000", std::nullopt},
      {"ffffffff-FFFF-ffff-FFFF-ffffffffffff", std::nullopt},
      {"FFFFFFFF", std::nullopt},
      {"not a uuid at all", "NOT A UUID AT ALL"},
      {"\u00e9\u00e9\u00e9\u00e9abcd", "\u00e9\u00e9\u00e9\u00e9ABCD"},  // only ASCII letters change case
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hardware_uuid(c.line), c.result) << c.line;
}

TEST(HardwareIdentifier, HashesThePrefixedSourceText) {
  fakes::FakeMachineIdentity machine;
  // The heading "UUID" is not usable itself, so the search moves on to the next line.
  machine.board = {"UUID", "4c4c4544-0042-3510-8052-b4c04f4e4d32"};
  machine.machine = {"3d1219c7-c4c5-404a-adfd-a4c04f4e4d32"};
  EXPECT_EQ(hardware_identifier(machine), "ORVEL-00c84c8a84f0cf0918dd05b43f94202b483e5390160e8cf316e0a7cfd0fbfa95");

  machine.board = {"00000000-0000-0000-0000-000000000000"};
  EXPECT_EQ(hardware_identifier(machine), "ORVEL-db31b1b384b1aa72e4c14f705651f30ce1ccd09591b24b0ca99d0387c55d9f87");
  machine.machine = {"3D1219C7-C4C5-404A-ADFD-A4C04F4E4D32"};  // the case of the stored value does not matter
  EXPECT_EQ(hardware_identifier(machine), "ORVEL-db31b1b384b1aa72e4c14f705651f30ce1ccd09591b24b0ca99d0387c55d9f87");

  // With the board still all zeros and the machine value now all Fs, no candidate is left.
  machine.machine = {"FFFFFFFF-FFFF"};
  EXPECT_EQ(hardware_identifier(machine), fail("hardware_identifier_unavailable"));
}

TEST(HardwareIdentifier, WindowsToolsThroughTheRunner) {
  auto runner = std::make_shared<fakes::FakeProcessRunner>();
  auto identity = make_tool_machine_identity(runner);

  // Splitting this output into lines leaves padding and carriage returns around the value, which
  // normalization has to strip to reach the same hash as in the test above.
  runner->script("wmic", ProcessOutput{0,
                                       "UUID                                  \r\r\n"
                                       "4C4C4544-0042-3510-8052-B4C04F4E4D32  \r\r\n\r\r\n",
                                       ""});
  auto id = hardware_identifier(*identity);
  EXPECT_EQ(id, "ORVEL-00c84c8a84f0cf0918dd05b43f94202b483e5390160e8cf316e0a7cfd0fbfa95");
  ASSERT_EQ(runner->commands().size(), 1u);
  EXPECT_EQ(runner->commands()[0].args, (std::vector<std::string>{"csproduct", "get", "UUID"}));
  EXPECT_EQ(runner->commands()[0].creation_flags, 0x08000000u);

  // wmic fails: the registry's machine GUID, from the one line of exactly three pieces.
  runner->script("wmic", ProcessOutput{1, "4C4C4544-0042-3510-8052-B4C04F4E4D32\n", ""});
  // The UUID printed by wmic is ignored because its exit code is 1. In the registry output, the
  // key line is one piece and the first value line is five, so the last line is taken; its
  // lower-case name and type show that case is ignored.
  runner->script("reg", ProcessOutput{0,
                                      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                                      "    MachineGuid    REG_SZ    has white space\r\n"
                                      "    machineguid    reg_sz    3d1219c7-c4c5-404a-adfd-a4c04f4e4d32\r\n\r\n",
                                      ""});
  EXPECT_EQ(hardware_identifier(*identity), "ORVEL-db31b1b384b1aa72e4c14f705651f30ce1ccd09591b24b0ca99d0387c55d9f87");
  const auto reg = runner->commands().back();
  EXPECT_EQ(reg.program, "reg");
  EXPECT_EQ(reg.args,
            (std::vector<std::string>{"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"}));
  EXPECT_EQ(reg.creation_flags, 0x08000000u);

  // Neither tool can start.
  runner->script("wmic", fail("program not found (os error 2)"));
  // Both start errors are replaced by the one fixed error text.
  runner->script("reg", fail("program not found (os error 2)"));
  EXPECT_EQ(hardware_identifier(*identity), fail("hardware_identifier_unavailable"));
}

TEST(HardwareIdentifier, LinuxFilesStableAndFollowTheMachineId) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "hardware_id_files";
  // A product_uuid left by an earlier run would take precedence over the machine id and hide the
  // change made below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::trunc) << text;
  };
  write("machine-id", "3d1219c7c4c5404aadfda4c04f4e4d32\n");
  // The firmware file doesn't exist yet, so the machine id is used. The later writes are seen
  // through this same object, so the files must be read on each call and not once at creation.
  auto identity = platform::make_machine_identity({dir / "product_uuid", {dir / "machine-id"}});

  const auto first = hardware_identifier(*identity);
  ASSERT_TRUE(first) << first.error();
  // Six characters of prefix and 64 hexadecimal digits make 70.
  EXPECT_EQ(first->size(), 70u);
  EXPECT_TRUE(first->starts_with("ORVEL-"));
  EXPECT_EQ(hardware_identifier(*identity), first);

  write("machine-id", "0123456789abcdef0123456789abcdef\n");
  const auto changed = hardware_identifier(*identity);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, *first);

  // A readable firmware UUID takes precedence.
  write("product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e4d32\n");
  EXPECT_EQ(hardware_identifier(*identity), "ORVEL-00c84c8a84f0cf0918dd05b43f94202b483e5390160e8cf316e0a7cfd0fbfa95");
}

}  // namespace
}  // namespace tovanta::system
