/*
 * Compares the PowerShell text and command lines built for listing running apps, extracting an
 * icon and relaunching after an update; no PowerShell is started. Values such as paths pass
 * through escape_single_quoted into single-quoted literals of a script. The finished script then
 * becomes a command either as plain text through hidden_script_command or as base64 of its
 * UTF-16LE bytes through encoded_script_command. The shorter scripts are compared in full, the
 * relaunch script by the pieces that matter.
 */
#include "system/powershell.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "system/encoding.h"

namespace tovanta::system {
namespace {

// PowerShell accepts U+2018, U+2019, U+201A and U+201B as single quotes too, so any of them could
// end the literal early. Each is doubled as itself: U+2019 becomes two U+2019, not two ASCII
// quotes. U+201C is a double quote and stays single.
TEST(PowerShellQuoting, DoublesEveryKindOfSingleQuote) {
  const struct {
    std::string_view value;
    std::string_view escaped;
  } cases[] = {
      {"C:\\Program Files\\app.exe", "C:\\Program Files\\app.exe"},
      {"C:\\Users\\O'Brien\\app.exe", "C:\\Users\\O''Brien\\app.exe"},
      {"C:\\Kim\u2019s apps\\app.exe", "C:\\Kim\u2019\u2019s apps\\app.exe"},
      {"\u2018\u201A\u201B", "\u2018\u2018\u201A\u201A\u201B\u201B"},
      {"'\u2019", "''\u2019\u2019"},
      {"''", "''''"},
      // Double quotes, dollar signs and back-ticks mean nothing inside a single-quoted literal.
      {"a\"$(x)`b\u201C", "a\"$(x)`b\u201C"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_single_quoted(c.value), c.escaped) << c.value;
}

TEST(PowerShellScripts, RunningAppsScriptAndCommandLine) {
  // The comparison is exact, whitespace included: the script opens with a line break, indents each
  // line by 12 spaces and ends in the indent without a final line break.
  const std::string indent(12, ' ');
  const std::string expected = "\n" + indent + "Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | \n" +
                               indent + "Select-Object -ExpandProperty ProcessName -Unique |\n" + indent +
                               "ForEach-Object { $_ }\n" + indent;
  EXPECT_EQ(running_apps_script(), expected);
  const auto command = hidden_script_command(running_apps_script());
  EXPECT_EQ(command.program, "powershell");
  // The whole script is one argument after -Command, line breaks included, and is not encoded.
  EXPECT_EQ(command.args, (std::vector<std::string>{"-WindowStyle", "Hidden", "-Command", expected}));
  EXPECT_EQ(command.creation_flags, 0x08000000u);
}

TEST(PowerShellScripts, IconScriptText) {
  // Block bodies are indented by 12 spaces, everything else by 8. The script leaves with exit 0
  // and no output when the path or its icon is not found, so an absent icon shows as empty output
  // and not as a failing exit code. On success the last expression prints the base64 of a 48 by 48
  // PNG.
  const std::string i8(8, ' '), i12(12, ' ');
  const std::string expected =
      "\n" + i8 + "Add-Type -AssemblyName System.Drawing\n" + i8 + "$path = 'C:\\O''Brien\u2019\u2019s\\app.exe'\n" +
      i8 + "if (-not (Test-Path $path)) {\n" + i12 + "exit 0\n" + i8 + "}\n" + i8 +
      "$icon = [System.Drawing.Icon]::ExtractAssociatedIcon($path)\n" + i8 + "if ($null -eq $icon) {\n" + i12 +
      "exit 0\n" + i8 + "}\n" + i8 + "$bitmap = $icon.ToBitmap()\n" + i8 +
      "$resized = New-Object System.Drawing.Bitmap(48, 48)\n" + i8 +
      "$graphics = [System.Drawing.Graphics]::FromImage($resized)\n" + i8 +
      "$graphics.InterpolationMode = [System.Drawing.Drawing2D.InterpolationMode]::HighQualityBicubic\n" + i8 +
      "$graphics.DrawImage($bitmap, 0, 0, 48, 48)\n" + i8 + "$memory = New-Object System.IO.MemoryStream\n" + i8 +
      "$resized.Save($memory, [System.Drawing.Imaging.ImageFormat]::Png)\n" + i8 + "$graphics.Dispose()\n" + i8 +
      "$bitmap.Dispose()\n" + i8 + "$resized.Dispose()\n" + i8 + "$icon.Dispose()\n" + i8 +
      "[Convert]::ToBase64String($memory.ToArray())\n" + i8;
  // The path holds both an ASCII and a typographic quote, and both come out doubled in the $path
  // line.
  EXPECT_EQ(icon_script("C:\\O'Brien\u2019s\\app.exe"), expected);
}

TEST(PowerShellScripts, RelaunchCommandCarriesTheScriptAsUtf16Base64) {
  const std::string script =
      relaunch_script("C:\\Temp\\halvorn-updater-relauncher.log", 1234, "C:\\Users\\O'Brien\\Kim\u2019s\\Tovanta.exe");
  const auto command = encoded_script_command(script);
  EXPECT_EQ(command.program, "powershell.exe");
  // Fatal on a wrong count, because the checks below index up to args[6].
  ASSERT_EQ(command.args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(command.args.begin(), command.args.begin() + 6),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                                      "-EncodedCommand"}));
  EXPECT_EQ(command.creation_flags, 0x08000200u);
  // -EncodedCommand expects base64 over UTF-16LE, here without a byte order mark. Quotes and line
  // breaks in the script thus never reach the command line and need no further quoting.
  EXPECT_EQ(*base64_decode(command.args[6]), utf16le_bytes(script));
  // The bytes are 61 00, 19 20 and 62 00, low byte first.
  EXPECT_EQ(base64_encode(utf16le_bytes("a\u2019b")), "YQAZIGIA");             // a, U+2019, b
  // 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00. The explicit length 4 is
  // needed because the third byte is zero and would end a plain C string.
  EXPECT_EQ(utf16le_bytes("\U0001F600"), std::string("\x3D\xD8\x00\xDE", 4));  // a surrogate pair
}

TEST(PowerShellScripts, RelaunchScriptValuesAndSteps) {
  const std::string script =
      relaunch_script("C:\\T\u2018emp\\halvorn-updater-relauncher.log", 77, "C:\\Users\\O'Brien\\Tovanta.exe");
  // The preference has to be the first line to cover all later steps: a non-terminating error then
  // neither prints nor stops the script.
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference = 'SilentlyContinue'\n"));
  EXPECT_NE(script.find("$logPath = 'C:\\T\u2018\u2018emp\\halvorn-updater-relauncher.log'\n"), std::string::npos);
  // The process id is a bare number without quotes. The line break in the needle pins the whole
  // value, so 770 would not pass for 77.
  EXPECT_NE(script.find("$sourcePid = 77\n"), std::string::npos);
  EXPECT_NE(script.find("$exePath = 'C:\\Users\\O''Brien\\Tovanta.exe'\n"), std::string::npos);
  // The names and log lines the watcher's readers rely on.
  for (const std::string_view needle : {"'Halvorn AutoConnect Helper'",
                                        "'--halvorn-watcher'",
                                        "'Tovanta.exe'",
                                        "'orvel-autoconnect-watcher.json'",
                                        "$env:LOCALAPPDATA 'Halvorn'",
                                        "Get-Date -Format o",
                                        "/Disable",
                                        "/Enable",
                                        "schtasks.exe /End /TN",
                                        "Sort-Object -Property { $_.CommandLine.Length } -Descending",
                                        "Stop-Process -Id $_.ProcessId -Force",
                                        "$waited -lt 3600",
                                        "Start-Sleep -Seconds 5",
                                        "'^(Tovanta|Halvorn).*(installer|setup).*\\.exe$'",
                                        "TotalSeconds -lt 300",
                                        "TotalSeconds -ge 15",
                                        "$attempt -le 40",
                                        "Start-Sleep -Seconds 3",
                                        "\"watcher-start pid=$sourcePid exe=$exePath\"",
                                        "'source-process-wait-timeout'",
                                        "exit 1",
                                        "'source-process-exited'",
                                        "'already-running-after-install'",
                                        "\"already-running attempt=$attempt\"",
                                        "\"restart-attempted attempt=$attempt\"",
                                        "\"restart-failed attempt=$attempt error=$($_.Exception.Message)\"",
                                        "\"exe-not-found attempt=$attempt\"",
                                        "'watcher-timeout'"}) {
    // This proves presence only, not order or number of uses. Whoever changes one of these texts
    // in the script must change it here and in whatever reads the log or looks up those names.
    EXPECT_NE(script.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
}  // namespace tovanta::system
