@echo off
rem Builds the wizard and qvimport with Visual C++ 2022 (tools\windows-setup.ps1 prepared the machine).
rem The programs land in build-msvc\bin, with the Qt libraries windeployqt put beside the wizard.
setlocal
for /f "usebackq delims=" %%i in (`"%ProgramFiles(x86)%\Microsoft Visual Studio\Installer\vswhere.exe" -latest -products * -property installationPath`) do set VS=%%i
call "%VS%\VC\Auxiliary\Build\vcvars64.bat" >nul || exit /b 1
cd /d "%~dp0.."
cmake --workflow --preset windows-msvc || exit /b 1
echo Built: build-msvc\bin\qvProfileImport.exe
