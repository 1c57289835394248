#include "dialogs/planet.h"

namespace kestrane {

// Run by Windows PowerShell as "-File"; it reads the script as UTF-8 without a byte-order
// mark only because the text is ASCII throughout.
const std::string_view kPlanetScript = R"ps1(param(
    [Parameter(Mandatory=$true)][string]$Action,
    [string]$Source = ""
)
$ErrorActionPreference = "SilentlyContinue"
$one = Join-Path $env:ProgramData "Quorvane\One"
$planet = Join-Path $one "planet"

function Get-LatestBackup {
    Get-ChildItem -LiteralPath $one -Filter "planet.bak.*" -File -ErrorAction SilentlyContinue |
        Sort-Object LastWriteTime -Descending | Select-Object -First 1
}

if ($Action -eq "replace") {
    if ([string]::IsNullOrWhiteSpace($Source)) { exit 4 }
    $src = Get-Item -LiteralPath $Source -ErrorAction SilentlyContinue
    if ($null -eq $src) { exit 4 }
    if ($src.PSIsContainer) { exit 4 }
    if ($src.Length -le 0) { exit 5 }

    net stop QuorvaneOneService /y | Out-Null

    $before = $null
    if (Test-Path -LiteralPath $planet -PathType Leaf) {
        $stamp = Get-Date -Format "yyyyMMdd_HHmmss"
        Copy-Item -LiteralPath $planet -Destination (Join-Path $one ("planet.bak." + $stamp)) -Force
        $before = Get-LatestBackup
    }

    Copy-Item -LiteralPath $Source -Destination $planet -Force

    $ok = $false
    if (Test-Path -LiteralPath $planet -PathType Leaf) {
        if ((Get-Item -LiteralPath $planet).Length -gt 0) { $ok = $true }
    }
    if (-not $ok) {
        if ($before) { Copy-Item -LiteralPath $before.FullName -Destination $planet -Force }
        net start QuorvaneOneService | Out-Null
        exit 2
    }

    net start QuorvaneOneService | Out-Null
    exit 0
}

if ($Action -eq "restore") {
    $bak = Get-LatestBackup
    if ($null -eq $bak) { exit 3 }

    net stop QuorvaneOneService /y | Out-Null
    Copy-Item -LiteralPath $bak.FullName -Destination $planet -Force
    net start QuorvaneOneService | Out-Null
    exit 0
}

exit 9
)ps1";

}  // namespace kestrane
