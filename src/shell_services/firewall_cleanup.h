#pragma once
// Removal of the inbound UDP firewall rules that earlier versions left in the persistent firewall store. A hidden
// PowerShell checks whether either rule exists; when one does, an elevated PowerShell (the user is asked for
// administrator rights) removes both, and the check runs again. The outcome is reported only as "[Firewall]" lines
// on standard output. Platforms without that firewall store only report that the cleanup does not apply.

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process_runner.h"

namespace tovanta::shell_services {

inline constexpr std::string_view kObsoleteRuleName = "Halvorn-UDP-Inbound-v2";
inline constexpr std::string_view kObsoleteRuleDisplayName = "Halvorn UDP Multicast";

// A PowerShell single-quoted literal: the text with every single quote doubled, between single quotes.
std::string quote_powershell_literal(std::string_view text);

// The scripts, filled with the rule name and the display name.
std::string firewall_check_script(std::string_view rule_name, std::string_view display_name);
std::string firewall_removal_script(std::string_view rule_name, std::string_view display_name);
// Starts an elevated PowerShell on `encoded_removal` (an -EncodedCommand text) and ends with its exit code.
std::string firewall_elevation_script(std::string_view encoded_removal);
// The encoded-command form of a script: its UTF-16LE bytes (no byte-order mark) in standard Base64.
std::string encode_powershell_command(std::string_view script);

// powershell.exe -NoProfile -NonInteractive -WindowStyle Hidden -Command <script>, without a console window and
// with an empty standard input.
platform::ProcessCommand firewall_powershell_command(std::string script);

// True when either obsolete rule exists.
Result<bool> check_obsolete_firewall_rules(platform::ProcessRunner& runner);
// Removes both rules with administrator rights; fails when the user declines.
Status remove_obsolete_firewall_rules_elevated(platform::ProcessRunner& runner);

// Receives one output line, without its line end.
using LineWriter = std::function<void(std::string_view line)>;
void write_stdout_line(std::string_view line);

// The check, the elevated removal and the re-check, each outcome one line. Never fails, never retries.
void cleanup_obsolete_firewall_rules(platform::ProcessRunner& runner, const LineWriter& write_line = write_stdout_line);

// Where no such firewall rules exist: one line saying so.
void report_firewall_cleanup_not_applicable(const LineWriter& write_line = write_stdout_line);

// The body of the cleanup thread: the full cleanup where the firewall store exists (Windows), elsewhere the line
// that it does not apply.
void run_firewall_cleanup_thread(platform::ProcessRunner& runner, const LineWriter& write_line = write_stdout_line);

}  // namespace tovanta::shell_services
