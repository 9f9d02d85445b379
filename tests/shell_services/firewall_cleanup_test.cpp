// The obsolete firewall-rule cleanup: its scripts and command line, and every outcome line, on a fake runner.

#include "shell_services/firewall_cleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_process_runner.h"

namespace tovanta::shell_services {
namespace {

// A rule that doesn't exist gives an empty result because of SilentlyContinue, and the @() wrapper
// makes Count usable for none, one or several rules. The script answers with a single word on
// standard output, while the catch block turns a stopping error into exit code 1, so "not found"
// and "could not look" stay apart.
constexpr std::string_view kCheckScript =
    "$ErrorActionPreference = 'Stop'\n"
    "try {\n"
    "  $currentRules = @(Get-NetFirewallRule -PolicyStore PersistentStore -Name 'Halvorn-UDP-Inbound-v2' "
    "-ErrorAction SilentlyContinue)\n"
    "  $legacyRules = @(Get-NetFirewallRule -PolicyStore PersistentStore -DisplayName 'Halvorn UDP Multicast' "
    "-ErrorAction SilentlyContinue)\n"
    "  if (($currentRules.Count + $legacyRules.Count) -gt 0) { Write-Output 'PRESENT' } else { Write-Output "
    "'MISSING' }\n"
    "} catch {\n"
    "  Write-Error $_\n"
    "  exit 1\n"
    "}";

// Each rule is looked up and piped to its own removal, so a rule that is already gone passes
// nothing on and the other is still handled. With Stop in force, a removal that fails ends the
// script instead of being skipped.
constexpr std::string_view kRemovalScript =
    "$ErrorActionPreference = 'Stop'\n"
    "Get-NetFirewallRule -PolicyStore PersistentStore -Name 'Halvorn-UDP-Inbound-v2' -ErrorAction SilentlyContinue "
    "| Remove-NetFirewallRule -ErrorAction Stop\n"
    "Get-NetFirewallRule -PolicyStore PersistentStore -DisplayName 'Halvorn UDP Multicast' -ErrorAction "
    "SilentlyContinue | Remove-NetFirewallRule -ErrorAction Stop";

// The removal script as UTF-16LE in Base64, worked out apart from the code under test.
constexpr std::string_view kEncodedRemoval =
    "JABFAHIAcgBvAHIAQQBjAHQAaQBvAG4AUAByAGUAZgBlAHIAZQBuAGMAZQAgAD0AIAAnAFMAdABvAHAAJwAKAEcAZQB0AC0ATgBlAHQARgBpAHIA"
    "ZQB3AGEAbABsAFIAdQBsAGUAIAAtAFAAbwBsAGkAYwB5AFMAdABvAHIAZQAgAFAAZQByAHMAaQBzAHQAZQBuAHQAUwB0AG8AcgBlACAALQBOAGEA"
    "bQBlACAAJwBIAGEAbAB2AG8AcgBuAC0AVQBEAFAALQBJAG4AYgBvAHUAbgBkAC0AdgAyACcAIAAtAEUAcgByAG8AcgBBAGMAdABpAG8AbgAgAFMA"
    "aQBsAGUAbgB0AGwAeQBDAG8AbgB0AGkAbgB1AGUAIAB8ACAAUgBlAG0AbwB2AGUALQBOAGUAdABGAGkAcgBlAHcAYQBsAGwAUgB1AGwAZQAgAC0A"
    "RQByAHIAbwByAEEAYwB0AGkAbwBuACAAUwB0AG8AcAAKAEcAZQB0AC0ATgBlAHQARgBpAHIAZQB3AGEAbABsAFIAdQBsAGUAIAAtAFAAbwBsAGkA"
    "YwB5AFMAdABvAHIAZQAgAFAAZQByAHMAaQBzAHQAZQBuAHQAUwB0AG8AcgBlACAALQBEAGkAcwBwAGwAYQB5AE4AYQBtAGUAIAAnAEgAYQBsAHYA"
    "bwByAG4AIABVAEQAUAAgAE0AdQBsAHQAaQBjAGEAcwB0ACcAIAAtAEUAcgByAG8AcgBBAGMAdABpAG8AbgAgAFMAaQBsAGUAbgB0AGwAeQBDAG8A"
    "bgB0AGkAbgB1AGUAIAB8ACAAUgBlAG0AbwB2AGUALQBOAGUAdABGAGkAcgBlAHcAYQBsAGwAUgB1AGwAZQAgAC0ARQByAHIAbwByAEEAYwB0AGkA"
    "bwBuACAAUwB0AG8AcAA=";

// Expected text of the outer script, which starts a second PowerShell through the RunAs verb. The
// inner script travels as Base64, so its own quotes can't clash with those around it. Wait and
// PassThru are both needed to read the child's ExitCode, which becomes the outer exit code; a
// refused prompt lands in the catch block and exits with 1.
std::string elevation_script(std::string_view encoded) {
  return "$ErrorActionPreference = 'Stop'; try { $process = Start-Process -FilePath 'powershell.exe' -ArgumentList "
         "@('-NoProfile','-NonInteractive','-EncodedCommand','" +
         std::string(encoded) +
         "') -Verb RunAs -Wait -PassThru -WindowStyle Hidden -ErrorAction Stop; exit $process.ExitCode } catch { "
         "Write-Error $_; exit 1 }";
}

platform::ProcessOutput output(int code, std::string out, std::string err = "") {
  return {code, std::move(out), std::move(err)};
}

TEST(FirewallScripts, MatchTheirGoldenTextsAndEncoding) {
  EXPECT_EQ(firewall_check_script(kObsoleteRuleName, kObsoleteRuleDisplayName), kCheckScript);
  EXPECT_EQ(firewall_removal_script(kObsoleteRuleName, kObsoleteRuleDisplayName), kRemovalScript);
  EXPECT_EQ(encode_powershell_command(kRemovalScript), kEncodedRemoval);
  // Any short Base64 text will do here, since the encoded part is pasted in unchanged between the
  // single quotes.
  EXPECT_EQ(firewall_elevation_script("QQA="), elevation_script("QQA="));
  // Characters beyond the Basic Multilingual Plane become surrogate pairs.
  EXPECT_EQ(encode_powershell_command("a\u00e9\U0001F600"), "YQDpAD3YAN4=");

  // The whole script is one element of the argument list, after "-Command", so it must stay last:
  // the cleanup tests below read it with args.back().
  const auto command = firewall_powershell_command("Write-Output 1");
  EXPECT_EQ(command.program, "powershell.exe");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                                    "-Command", "Write-Output 1"}));
  EXPECT_EQ(command.creation_flags, 0x08000000u);
  // The optional must hold an empty string; an unset one would not compare equal.
  EXPECT_EQ(command.stdin_data, std::optional<std::string>(""));
}

// Inside single quotes PowerShell expands nothing, and just a quote can end the literal, so each
// quote in the name is doubled. A name that starts with a quote therefore yields three in a row:
// the opening one and the doubled pair.
TEST(FirewallScripts, NamesEnterOnlyAsSingleQuotedLiterals) {
  EXPECT_EQ(quote_powershell_literal("Halvorn UDP Multicast"), "'Halvorn UDP Multicast'");
  EXPECT_EQ(quote_powershell_literal("it's"), "'it''s'");
  EXPECT_EQ(quote_powershell_literal(""), "''");
  EXPECT_EQ(quote_powershell_literal("'; Remove-Item C:\\ #"), "'''; Remove-Item C:\\ #'");
  EXPECT_NE(firewall_check_script("a'b", "c").find("-Name 'a''b' -ErrorAction"), std::string::npos);
}

struct Case {
  std::string name;
  std::vector<Result<platform::ProcessOutput>> runs;  // answers of the successive PowerShell runs
  // Compared as a whole, so a missing, extra or reordered line fails the case.
  std::vector<std::string> lines;
};

TEST(FirewallCleanup, WritesOneLinePerOutcomeAndRunsOnlyWhatItNeeds) {
  // Both lines come before the outcome of the elevated run is known, so they open the expected
  // output of each case whose first check says PRESENT, whether the removal then works or not.
  const std::string found = "[Firewall] Obsolete firewall rules found";
  const std::string asking = "[Firewall] Requesting administrator rights to remove obsolete rules";
  // Check output is trimmed and must then be exactly one of the two words: "PRESENT\r\n \t"
  // counts, "PRESENT\nMISSING" does not. A fail() entry means the process never started and is
  // worded differently from a nonzero exit. Exit code -1 is reported as None, other failing codes
  // as Some(n), and the error text is trimmed with invalid bytes replaced by U+FFFD.
  const std::vector<Case> cases = {
      {"neither rule", {output(0, "MISSING\r\n")}, {"[Firewall] No obsolete firewall rules found"}},
      {"present, removed, gone",
       {output(0, "PRESENT\r\n \t"), output(0, ""), output(0, "MISSING")},
       {found, asking, "[Firewall] Obsolete firewall rules removed successfully"}},
      {"elevation declined",
       {output(0, "PRESENT"), output(1, "", "  Start-Process : The operation was canceled by the user.\r\n")},
       {found, asking,
        "[Firewall] Obsolete firewall rule cleanup was not completed: elevated firewall cleanup failed with status "
        "Some(1): Start-Process : The operation was canceled by the user."}},
      {"still there",
       {output(0, "PRESENT"), output(0, ""), output(0, "PRESENT")},
       {found, asking, "[Firewall] Obsolete firewall rules remain after cleanup"}},
      {"re-check fails",
       {output(0, "PRESENT"), output(0, ""), output(1, "", "Access denied\n")},
       {found, asking,
        "[Firewall] Could not verify obsolete firewall rule cleanup: obsolete firewall rule check failed with status "
        "Some(1): Access denied"}},
      {"powershell missing",
       {fail("No such file or directory (os error 2)")},
       {"[Firewall] Could not check obsolete firewall rules: failed to run PowerShell: No such file or directory (os "
        "error 2)"}},
      {"elevation cannot start",
       {output(0, "PRESENT"), fail("Permission denied (os error 13)")},
       {found, asking,
        "[Firewall] Obsolete firewall rule cleanup was not completed: failed to request administrator rights: "
        "Permission denied (os error 13)"}},
      {"check killed",
       {output(-1, "", "")},
       {"[Firewall] Could not check obsolete firewall rules: obsolete firewall rule check failed with status None: "}},
      {"odd output",
       {output(0, "PRESENT\nMISSING\n")},
       {"[Firewall] Could not check obsolete firewall rules: unexpected obsolete firewall rule check output: "
        "PRESENT\nMISSING"}},
      {"invalid bytes in the error",
       {output(2, "", "bad \xff byte")},
       {"[Firewall] Could not check obsolete firewall rules: obsolete firewall rule check failed with status Some(2): "
        "bad \uFFFD byte"}},
  };
  // Each case gets its own runner, so neither unused answers nor recorded commands carry over to
  // the next.
  for (const auto& c : cases) {
    fakes::FakeProcessRunner runner;
    for (const auto& run : c.runs) runner.script("powershell.exe", run);
    std::vector<std::string> lines;
    // The callback receives a view, so the line is copied into a string that outlives the call.
    cleanup_obsolete_firewall_rules(runner, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, c.lines) << c.name;

    const auto commands = runner.commands();
    ASSERT_EQ(commands.size(), c.runs.size()) << c.name;  // no run beyond the scripted ones: no re-check after a
                                                          // declined elevation, no elevation without a rule
    EXPECT_EQ(commands[0].args.back(), kCheckScript) << c.name;
    // The second run has to be the elevation, carrying the encoded removal script within the outer
    // one.
    if (commands.size() >= 2) {
      EXPECT_EQ(commands[1].args.back(), elevation_script(kEncodedRemoval)) << c.name;
    }
    // Success is not taken from the exit code of the elevated run: the same check script runs
    // again, and its answer decides between "removed successfully" and "remain after cleanup".
    if (commands.size() == 3) {
      EXPECT_EQ(commands[2].args.back(), kCheckScript) << c.name;
    }
    for (const auto& command : commands) EXPECT_EQ(command.program, "powershell.exe") << c.name;
  }
}

// No answers are scripted, as the thread function should write its one line without starting a
// process.
TEST(FirewallCleanup, OnLinuxTheThreadOnlySaysTheCleanupDoesNotApply) {
  fakes::FakeProcessRunner runner;
  std::vector<std::string> lines;
  run_firewall_cleanup_thread(runner, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[Firewall] Obsolete firewall rule cleanup does not apply on this platform"}));
  EXPECT_TRUE(runner.commands().empty());
}

}  // namespace
}  // namespace tovanta::shell_services
