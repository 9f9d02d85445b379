/*
 * Finds and removes leftover firewall rules by composing PowerShell scripts as text and running
 * them through the given process runner. The cleanup goes in order: an unelevated check, an
 * elevated removal only when something was found, then the same check again to judge the outcome.
 * The removal passes through two shells: a hidden one that asks for administrator rights, and the
 * elevated one it starts with the Base64 form of the script. Failures travel up as result texts
 * and end as an output line; nothing is kept between calls.
 */
#include "shell_services/firewall_cleanup.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "core/base64.h"
#include "core/text.h"
#include "system/encoding.h"
#include "system/powershell.h"
#include "system/text_lines.h"

namespace tovanta::shell_services {
namespace {

#ifdef _WIN32
// As a constant tested by a plain if, it lets both branches of run_firewall_cleanup_thread compile
// on every platform.
constexpr bool kFirewallRulesApply = true;
#else
constexpr bool kFirewallRulesApply = false;
#endif

// The result of trim is copied into a string before the decoded temporary it was taken from goes
// away.
std::string trimmed_text(std::string_view bytes) { return std::string(system::trim(text::utf8_lossy(bytes))); }

// The exit code as the failure texts show it: Some(code), or None for a process ended by a signal.
std::string exit_status(const platform::ProcessOutput& output) {
  return text::debug_form(output.exit_code == -1 ? std::nullopt : std::optional<int>(output.exit_code));
}

}  // namespace

// Doubling keeps a quote inside the literal: it's becomes 'it''s', which PowerShell reads back as
// it's. The check and removal scripts put no quotes around their placeholders, so their values
// must pass through here.
std::string quote_powershell_literal(std::string_view text) {
  return fmt::format("'{}'", system::escape_single_quoted(text));
}

// The script answers with one word that check_obsolete_firewall_rules compares, so both must
// change together. @(...) gives a valid Count for zero, one or many matches, and a rule found by
// both lookups counts twice, which changes nothing because only a sum above zero matters. Doubled
// braces are fmt's way to write a literal brace.
std::string firewall_check_script(std::string_view rule_name, std::string_view display_name) {
  return fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "try {{\n"
      "  $currentRules = @(Get-NetFirewallRule -PolicyStore PersistentStore -Name {} -ErrorAction "
      "SilentlyContinue)\n"
      "  $legacyRules = @(Get-NetFirewallRule -PolicyStore PersistentStore -DisplayName {} -ErrorAction "
      "SilentlyContinue)\n"
      "  if (($currentRules.Count + $legacyRules.Count) -gt 0) {{ Write-Output 'PRESENT' }} else {{ Write-Output "
      "'MISSING' }}\n"
      "}} catch {{\n"
      "  Write-Error $_\n"
      "  exit 1\n"
      "}}",
      quote_powershell_literal(rule_name), quote_powershell_literal(display_name));
}

// A lookup without a match sends nothing down the pipe, so either rule may be absent. A removal
// that fails stops the script, so the second lookup is then not reached.
std::string firewall_removal_script(std::string_view rule_name, std::string_view display_name) {
  return fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "Get-NetFirewallRule -PolicyStore PersistentStore -Name {} -ErrorAction SilentlyContinue | "
      "Remove-NetFirewallRule -ErrorAction Stop\n"
      "Get-NetFirewallRule -PolicyStore PersistentStore -DisplayName {} -ErrorAction SilentlyContinue | "
      "Remove-NetFirewallRule -ErrorAction Stop",
      quote_powershell_literal(rule_name), quote_powershell_literal(display_name));
}

// -PassThru yields the process object and -Wait holds until it has ended; the exit code needs
// both. The encoded text goes between single quotes unescaped, which works because the Base64
// alphabet has no quote.
std::string firewall_elevation_script(std::string_view encoded_removal) {
  return fmt::format(
      "$ErrorActionPreference = 'Stop'; try {{ $process = Start-Process -FilePath 'powershell.exe' -ArgumentList "
      "@('-NoProfile','-NonInteractive','-EncodedCommand','{}') -Verb RunAs -Wait -PassThru -WindowStyle Hidden "
      "-ErrorAction Stop; exit $process.ExitCode }} catch {{ Write-Error $_; exit 1 }}",
      encoded_removal);
}

// PowerShell expects UTF-16LE under -EncodedCommand: the script "A" becomes the bytes 41 00 and
// then "QQA=".
std::string encode_powershell_command(std::string_view script) { return base64_encode(system::utf16le_bytes(script)); }

// -NoProfile also keeps a profile's own output away from standard output, where the check accepts
// a single word.
platform::ProcessCommand firewall_powershell_command(std::string script) {
  return {.program = "powershell.exe",
          .args = {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", std::move(script)},
          .stdin_data = std::string(),
          .creation_flags = system::kCreateNoWindow};
}

Result<bool> check_obsolete_firewall_rules(platform::ProcessRunner& runner) {
  auto ran =
      runner.run(firewall_powershell_command(firewall_check_script(kObsoleteRuleName, kObsoleteRuleDisplayName)));
  if (!ran) return fail(fmt::format("failed to run PowerShell: {}", ran.error()));
  if (ran->exit_code != 0) {
    return fail(fmt::format("obsolete firewall rule check failed with status {}: {}", exit_status(*ran),
                            trimmed_text(ran->stderr_data)));
  }
  // Write-Output ends its word with a line break, so the comparison needs the trimmed text. Any
  // other output is an error and is not taken as "missing".
  const std::string output = trimmed_text(ran->stdout_data);
  if (output == "PRESENT") return true;
  if (output == "MISSING") return false;
  return fail(fmt::format("unexpected obsolete firewall rule check output: {}", output));
}

Status remove_obsolete_firewall_rules_elevated(platform::ProcessRunner& runner) {
  // Encoding the removal script spares its quotes, pipes and line breaks a second round of
  // escaping inside the outer script.
  const std::string encoded =
      encode_powershell_command(firewall_removal_script(kObsoleteRuleName, kObsoleteRuleDisplayName));
  auto ran = runner.run(firewall_powershell_command(firewall_elevation_script(encoded)));
  if (!ran) return fail(fmt::format("failed to request administrator rights: {}", ran.error()));
  if (ran->exit_code != 0) {
    return fail(fmt::format("elevated firewall cleanup failed with status {}: {}", exit_status(*ran),
                            trimmed_text(ran->stderr_data)));
  }
  return {};
}

void write_stdout_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A failed check ends here without asking for administrator rights; the prompt appears only after
// a definite "present".
void cleanup_obsolete_firewall_rules(platform::ProcessRunner& runner, const LineWriter& write_line) {
  const auto present = check_obsolete_firewall_rules(runner);
  if (!present) {
    write_line(fmt::format("[Firewall] Could not check obsolete firewall rules: {}", present.error()));
    return;
  }
  if (!*present) {
    write_line("[Firewall] No obsolete firewall rules found");
    return;
  }
  write_line("[Firewall] Obsolete firewall rules found");
  write_line("[Firewall] Requesting administrator rights to remove obsolete rules");

  if (auto removed = remove_obsolete_firewall_rules_elevated(runner); !removed) {
    write_line(fmt::format("[Firewall] Obsolete firewall rule cleanup was not completed: {}", removed.error()));
    return;
  }

  // The exit code of the removal is not taken as proof; only a second look at the store decides
  // which line is written.
  const auto remaining = check_obsolete_firewall_rules(runner);
  if (!remaining) {
    write_line(fmt::format("[Firewall] Could not verify obsolete firewall rule cleanup: {}", remaining.error()));
  } else if (*remaining) {
    write_line("[Firewall] Obsolete firewall rules remain after cleanup");
  } else {
    write_line("[Firewall] Obsolete firewall rules removed successfully");
  }
}

void report_firewall_cleanup_not_applicable(const LineWriter& write_line) {
  write_line("[Firewall] Obsolete firewall rule cleanup does not apply on this platform");
}

void run_firewall_cleanup_thread(platform::ProcessRunner& runner, const LineWriter& write_line) {
  if (kFirewallRulesApply) {
    cleanup_obsolete_firewall_rules(runner, write_line);
  } else {
    report_firewall_cleanup_not_applicable(write_line);
  }
}

}  // namespace tovanta::shell_services
