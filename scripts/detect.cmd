@echo off
rem Compliance detection: is this machine as its control file wants it?
rem
rem   scripts\detect.cmd [CONTROL]     (CONTROL: a file in the tool folder;
rem                                     default golden<build id>.txt)
rem
rem PAP: the administrator password's scan codes, set by the configuration
rem manager for this run (a secret variable), or none on machines without
rem one. It reaches tarvex-query through pap.txt, readable by SYSTEM and
rem Administrators only and removed before the script ends.
rem
rem Exit code 0 and "Compliant": nothing would change. 1 and "Not
rem compliant" after the drift lines. 2: unknown, nothing was checked (the
rem line before says why).
setlocal EnableDelayedExpansion
cd /d "%~dp0.."
if not exist tarvex-query.exe (
  echo detect: no tarvex-query.exe in %CD%: run the script from the scripts folder of the tools.
  exit /b 2
)
if not defined PAP (
  echo detect: PAP is not set: give the administrator password's scan codes for this run, or none.
  exit /b 2
)
set "build="
for /f "tokens=2 delims=:, " %%b in ('tarvex-query.exe /json 2^>nul ^| find "buildId"') do set "build=%%~b"
if not defined build (
  echo detect: tarvex-query /json gave no build id: no BIOS service driver, or no definition file of this machine's build in %CD%.
  exit /b 2
)
set "control=%~1"
if not defined control set "control=golden%build%.txt"
if not exist "%control%" (
  echo detect: no control file %control% in %CD%.
  exit /b 2
)
set "papArg="
if /i not "!PAP!"=="none" (
  type nul > pap.txt
  icacls pap.txt /inheritance:r /grant:r *S-1-5-32-544:F *S-1-5-18:F >nul
  >>pap.txt echo !PAP!
  set "papArg=/PAP @pap.txt"
)
tarvex-query.exe /check "%control%" %papArg%
set rc=%errorlevel%
if exist pap.txt del pap.txt
if exist pap.txt (
  echo detect: pap.txt could not be removed from %CD%: remove it.
  exit /b 2
)
if %rc% == 0 (
  echo Compliant
  exit /b 0
)
if %rc% == 2 (
  echo Not compliant
  exit /b 1
)
echo detect: unknown: tarvex-query ended with exit code %rc%; nothing was checked.
exit /b 2
