/*
 * Composes PowerShell scripts as text and wraps them in commands for a process runner. The short
 * query scripts are assembled from indented lines, while the relaunch script is a fixed body
 * behind a few generated assignments. Paths pass through the quote escaping on their way into a
 * script; numbers are inserted as they are. There are two ways to start a script: as plain text
 * after -Command, or encoded so that its quotes and line breaks never meet command-line parsing.
 * Nothing here runs a process itself.
 */
#include "system/powershell.h"

#include <fmt/format.h>

#include <array>

#include "core/base64.h"
#include "system/encoding.h"

namespace tovanta::system {
namespace {

// The typographic single quotes in UTF-8: U+2018, U+2019, U+201A, U+201B.
constexpr std::array<std::string_view, 4> kTypographicQuotes = {"\u2018", "\u2019", "\u201A", "\u201B"};

// A line break, then each line indented, then a line break and the indent alone.
std::string indented_script(std::initializer_list<std::pair<int, std::string>> lines, int indent) {
  std::string script = "\n";
  // The depth is the absolute number of spaces for that line; it is not added to the indent, which
  // only forms the unfinished last line.
  for (const auto& [depth, line] : lines) script += std::string(depth, ' ') + line + "\n";
  return script + std::string(indent, ' ');
}

}  // namespace

std::string escape_single_quoted(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // "O'Brien" becomes "O''Brien", which PowerShell reads back as one quote inside the literal.
    if (value[i] == '\'') {
      out += "''";
      continue;
    }
    bool typographic = false;
    for (const auto quote : kTypographicQuotes) {
      // The comparison is made on whole UTF-8 sequences, so other characters that share some of
      // these bytes pass through unchanged.
      if (value.substr(i).starts_with(quote)) {
        out.append(quote).append(quote);
        // Each of these quotes takes three bytes: this skips two, and the loop's own increment
        // skips the third.
        i += quote.size() - 1;
        typographic = true;
        break;
      }
    }
    if (!typographic) out += value[i];
  }
  return out;
}

std::string running_apps_script() {
  // The pipe at the end of a line makes PowerShell continue the pipeline on the next one, so it
  // has to stay last there.
  return indented_script({{12, "Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | "},
                          {12, "Select-Object -ExpandProperty ProcessName -Unique |"},
                          {12, "ForEach-Object { $_ }"}},
                         12);
}

std::string icon_script(std::string_view executable_path, int size) {
  // Only the lines with values go through fmt::format; in the others a literal brace would be
  // taken for a replacement field. A missing file or icon ends the script with exit code 0 and no
  // output, so the caller has to treat empty output as "no icon". The last line is a bare
  // expression, whose value PowerShell prints.
  return indented_script(
      {{8, "Add-Type -AssemblyName System.Drawing"},
       {8, fmt::format("$path = '{}'", escape_single_quoted(executable_path))},
       {8, "if (-not (Test-Path $path)) {"},
       {12, "exit 0"},
       {8, "}"},
       {8, "$icon = [System.Drawing.Icon]::ExtractAssociatedIcon($path)"},
       {8, "if ($null -eq $icon) {"},
       {12, "exit 0"},
       {8, "}"},
       {8, "$bitmap = $icon.ToBitmap()"},
       {8, fmt::format("$resized = New-Object System.Drawing.Bitmap({}, {})", size, size)},
       {8, "$graphics = [System.Drawing.Graphics]::FromImage($resized)"},
       {8, "$graphics.InterpolationMode = [System.Drawing.Drawing2D.InterpolationMode]::HighQualityBicubic"},
       {8, fmt::format("$graphics.DrawImage($bitmap, 0, 0, {}, {})", size, size)},
       {8, "$memory = New-Object System.IO.MemoryStream"},
       {8, "$resized.Save($memory, [System.Drawing.Imaging.ImageFormat]::Png)"},
       {8, "$graphics.Dispose()"},
       {8, "$bitmap.Dispose()"},
       {8, "$resized.Dispose()"},
       {8, "$icon.Dispose()"},
       {8, "[Convert]::ToBase64String($memory.ToArray())"}},
      8);
}

platform::ProcessCommand hidden_script_command(std::string script) {
  // The whole script, line breaks included, travels as a single argument.
  return {.program = "powershell",
          .args = {"-WindowStyle", "Hidden", "-Command", std::move(script)},
          .creation_flags = kCreateNoWindow};
}

// The script disables the scheduled task before it kills the watcher processes, so that the task
// cannot bring them back meanwhile. The task is enabled again after the installer wait and also
// when the source process outlives its limit, but only if the watcher's configuration file exists.
// A stopwatch keeps the installer wait between 15 and about 300 seconds, even if the process
// queries are slow. Then up to 40 attempts, 3 seconds apart, look for the executable and start it;
// a copy already running ends the script.
std::string relaunch_script(std::string_view log_path, std::uint32_t process_id, std::string_view executable_path) {
  // Errors inside are silenced; the log file is the only trace of what the script did.
  static constexpr std::string_view kBody = R"ps(
$watcherTask = 'Halvorn AutoConnect Helper'
$watcherSwitch = [regex]::Escape('--halvorn-watcher')
$appProcessName = 'Tovanta.exe'
$watcherConfig = Join-Path (Join-Path $env:LOCALAPPDATA 'Halvorn') 'orvel-autoconnect-watcher.json'

function Write-RelaunchLog([string]$message) {
    Add-Content -LiteralPath $logPath -Value ((Get-Date -Format o) + ' ' + $message)
}

function Get-AppProcesses {
    Get-CimInstance Win32_Process -Filter "Name = '$appProcessName'"
}

function Stop-WatcherHelpers {
    schtasks.exe /Change /TN $watcherTask /Disable | Out-Null
    schtasks.exe /End /TN $watcherTask | Out-Null
    for ($round = 0; $round -lt 2; $round++) {
        Get-AppProcesses |
            Where-Object { $_.CommandLine -match $watcherSwitch } |
            Sort-Object -Property { $_.CommandLine.Length } -Descending |
            ForEach-Object { Stop-Process -Id $_.ProcessId -Force }
    }
}

function Restore-WatcherTask {
    if (Test-Path -LiteralPath $watcherConfig) {
        schtasks.exe /Change /TN $watcherTask /Enable | Out-Null
    }
}

function Test-MainAppRunning {
    $main = @(Get-AppProcesses | Where-Object { $_.CommandLine -notmatch $watcherSwitch })
    return $main.Count -gt 0
}

Write-RelaunchLog "watcher-start pid=$sourcePid exe=$exePath"
Stop-WatcherHelpers

$waited = 0
while ((Get-Process -Id $sourcePid) -and $waited -lt 3600) {
    Start-Sleep -Seconds 5
    $waited += 5
}
if (Get-Process -Id $sourcePid) {
    Restore-WatcherTask
    Write-RelaunchLog 'source-process-wait-timeout'
    exit 1
}
Write-RelaunchLog 'source-process-exited'
Stop-WatcherHelpers

$installerWait = [System.Diagnostics.Stopwatch]::StartNew()
while ($installerWait.Elapsed.TotalSeconds -lt 300) {
    $installers = @(Get-CimInstance Win32_Process |
        Where-Object { $_.Name -match '^(Tovanta|Halvorn).*(installer|setup).*\.exe$' })
    if ($installers.Count -eq 0 -and $installerWait.Elapsed.TotalSeconds -ge 15) {
        break
    }
    Start-Sleep -Seconds 3
}

Start-Sleep -Seconds 5
Restore-WatcherTask

if (Test-MainAppRunning) {
    Write-RelaunchLog 'already-running-after-install'
    exit 0
}

for ($attempt = 1; $attempt -le 40; $attempt++) {
    if (Test-MainAppRunning) {
        Write-RelaunchLog "already-running attempt=$attempt"
        exit 0
    }
    if (Test-Path -LiteralPath $exePath) {
        try {
            Start-Process -FilePath $exePath -ErrorAction Stop
            Write-RelaunchLog "restart-attempted attempt=$attempt"
            exit 0
        } catch {
            Write-RelaunchLog "restart-failed attempt=$attempt error=$($_.Exception.Message)"
        }
    } else {
        Write-RelaunchLog "exe-not-found attempt=$attempt"
    }
    Start-Sleep -Seconds 3
}
Write-RelaunchLog 'watcher-timeout'
)ps";
  // The body reads $logPath, $sourcePid and $exePath, so the assignments must come first. It is
  // passed as an argument and not as part of the format string, which leaves its many braces
  // alone. Start-Process sets its own error action to Stop, because under the silent default its
  // catch block would not run.
  return fmt::format(
      "$ErrorActionPreference = 'SilentlyContinue'\n$logPath = '{}'\n$sourcePid = {}\n$exePath = '{}'\n{}",
      escape_single_quoted(log_path), process_id, escape_single_quoted(executable_path), kBody);
}

platform::ProcessCommand encoded_script_command(std::string_view script) {
  // -EncodedCommand expects Base64 over UTF-16LE, not over UTF-8. The separate process group keeps
  // a Ctrl+C meant for the caller away from the script.
  return {.program = "powershell.exe",
          .args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-EncodedCommand",
                   base64_encode(utf16le_bytes(script))},
          .creation_flags = kCreateNoWindow | kCreateNewProcessGroup};
}

}  // namespace tovanta::system
