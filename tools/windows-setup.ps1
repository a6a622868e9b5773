# Makes a clean Windows 10/11 machine ready to build the wizard natively:
# Git, CMake, Ninja, the Visual C++ 2022 build tools, Python (for Qt's
# installer aqtinstall), Qt 6 for MSVC 64-bit and vcpkg (SQLite, zlib,
# GoogleTest, CLI11, nlohmann-json, pkgconf come from the vcpkg.json
# manifest when CMake configures). Sets QT_WINDOWS_DIR and VCPKG_ROOT for
# the user. Run once from the repository folder:
#   powershell -ExecutionPolicy Bypass -File tools\windows-setup.ps1
param(
  [string]$QtVersion = "6.4.2",
  [string]$QtRoot = "C:\Qt",
  [string]$VcpkgRoot = "$env:USERPROFILE\vcpkg"
)
$ErrorActionPreference = "Stop"

function Install-Winget($id, $extra = @()) {
  winget install --id $id --exact --silent --accept-package-agreements --accept-source-agreements @extra
  if ($LASTEXITCODE -ne 0 -and $LASTEXITCODE -ne -1978335189) { throw "winget could not install $id" }  # already installed is fine
}

Install-Winget Git.Git
Install-Winget Kitware.CMake
Install-Winget Ninja-build.Ninja
Install-Winget Python.Python.3.12
Install-Winget Microsoft.VisualStudio.2022.BuildTools @("--override",
  "--passive --wait --add Microsoft.VisualStudio.Workload.VCTools --includeRecommended")
$env:Path = [Environment]::GetEnvironmentVariable("Path", "Machine") + ";" + [Environment]::GetEnvironmentVariable("Path", "User")

# Qt for MSVC 64-bit, from Qt's own packages.
py -m pip install --user --upgrade aqtinstall
py -m aqt install-qt windows desktop $QtVersion win64_msvc2019_64 --outputdir $QtRoot
$qt = Join-Path $QtRoot "$QtVersion\msvc2019_64"

if (-not (Test-Path $VcpkgRoot)) { git clone https://github.com/microsoft/vcpkg $VcpkgRoot }
& "$VcpkgRoot\bootstrap-vcpkg.bat" -disableMetrics

[Environment]::SetEnvironmentVariable("QT_WINDOWS_DIR", $qt, "User")
[Environment]::SetEnvironmentVariable("VCPKG_ROOT", $VcpkgRoot, "User")
Write-Host "Ready: QT_WINDOWS_DIR=$qt VCPKG_ROOT=$VcpkgRoot. Open a new terminal, then run tools\windows-build.cmd"
