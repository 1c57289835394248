/*
 * Produces the PowerShell script that the dialog runs elevated, by filling the service's names
 * into a fixed template. The replace branch checks the source before it stops the service, so a
 * rejected file causes no interruption; the restore branch likewise looks for a backup first. The
 * exit codes are the contract with planet_report(): 0 done, 2 no usable planet after the copy, 3
 * no backup, 4 unusable source, 5 empty source, 9 unknown action.
 */
#include "dialogs/planet.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "service/service_interface.h"

namespace kestrane {

namespace {

// Run by Windows PowerShell as "-File"; it reads the script as UTF-8 without a byte-order
// mark only because the text is ASCII throughout. The <...> marks are filled in from the
// service's names, so the script and the dialog name the same files.
constexpr std::string_view kTemplate = R"ps1(param(
    [Parameter(Mandatory=$true)][string]$Action,
    [string]$Source = ""
)
$ErrorActionPreference = "SilentlyContinue"
$one = Join-Path $env:ProgramData "<data-dir>"
$planet = Join-Path $one "<planet>"

function Get-LatestBackup {
    Get-ChildItem -LiteralPath $one -Filter "<backup-prefix>*" -File -ErrorAction SilentlyContinue |
        Sort-Object LastWriteTime -Descending | Select-Object -First 1
}

if ($Action -eq "replace") {
    if ([string]::IsNullOrWhiteSpace($Source)) { exit 4 }
    $src = Get-Item -LiteralPath $Source -ErrorAction SilentlyContinue
    if ($null -eq $src) { exit 4 }
    if ($src.PSIsContainer) { exit 4 }
    if ($src.Length -le 0) { exit 5 }

    net stop <service> /y | Out-Null

    $before = $null
    if (Test-Path -LiteralPath $planet -PathType Leaf) {
        $stamp = Get-Date -Format "yyyyMMdd_HHmmss"
        Copy-Item -LiteralPath $planet -Destination (Join-Path $one ("<backup-prefix>" + $stamp)) -Force
        $before = Get-LatestBackup
    }

    Copy-Item -LiteralPath $Source -Destination $planet -Force

    $ok = $false
    if (Test-Path -LiteralPath $planet -PathType Leaf) {
        if ((Get-Item -LiteralPath $planet).Length -gt 0) { $ok = $true }
    }
    if (-not $ok) {
        if ($before) { Copy-Item -LiteralPath $before.FullName -Destination $planet -Force }
        net start <service> | Out-Null
        exit 2
    }

    net start <service> | Out-Null
    exit 0
}

if ($Action -eq "restore") {
    $bak = Get-LatestBackup
    if ($null -eq $bak) { exit 3 }

    net stop <service> /y | Out-Null
    Copy-Item -LiteralPath $bak.FullName -Destination $planet -Force
    net start <service> | Out-Null
    exit 0
}

exit 9
)ps1";

// Makes one pass from left to right and never rescans inserted text. For "net stop <service> /y"
// it copies "net stop ", appends the service name, moves 9 characters past the mark and goes on
// with " /y".
std::string fill_template() {
  static constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
      {"<data-dir>", service::kDataDirUnderProgramData},
      {"<planet>", service::kPlanetFile},
      {"<backup-prefix>", service::kPlanetBackupPrefix},
      {"<service>", service::kServiceName},
  };
  std::string text;
  size_t at = 0;
  for (;;) {
    const size_t open = kTemplate.find('<', at);
    // Has to run before the npos test: with no further "<" the count is huge, substr cuts it to
    // what is left, and so the tail of the template is still copied.
    text.append(kTemplate.substr(at, open - at));
    if (open == std::string_view::npos) return text;
    const std::string_view rest = kTemplate.substr(open);
    // The order of kMarks does not matter, since each mark ends in ">" and none is the beginning
    // of another.
    const auto mark = std::find_if(std::begin(kMarks), std::end(kMarks),
                                   [&](const auto& m) { return rest.starts_with(m.first); });
    if (mark == std::end(kMarks)) {
      // A "<" that opens no known mark is kept as text. Stepping past it is what keeps the loop
      // from finding it again forever.
      text.push_back('<');
      at = open + 1;
    } else {
      text.append(mark->second);
      at = open + mark->first.size();
    }
  }
}

}  // namespace

std::string_view planet_script() {
  // Built on the first call and kept until the program ends, so the returned view stays valid.
  static const std::string text = fill_template();
  return text;
}

}  // namespace kestrane
