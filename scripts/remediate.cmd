@echo off
rem Remediation: the settings of a control file written into this machine,
rem only where they differ from what it has.
rem
rem   scripts\remediate.cmd [CONTROL]  (CONTROL: a file in the tool folder;
rem                                     default golden<build id>.txt)
rem
rem PAP as for detect.cmd: the scan codes for this run, or none; written to
rem pap.txt for tarvex and removed before the script ends.
rem
rem tarvex's exit code is the script's: 0 nothing to change (or nothing
rem changed), 3010 changed (restart for the BIOS to apply it), 1618 another
rem run held the machine (try later), 1 failure, 9 no BIOS service driver.
rem Its output goes to logs\tarvex.log and is shown; the run's document to
rem logs\last-run.json, and one more line of logs\runs.jsonl.
setlocal EnableDelayedExpansion
cd /d "%~dp0.."
if not exist tarvex.exe (
  echo remediate: no tarvex.exe in %CD%: run the script from the scripts folder of the tools.
  exit /b 1
)
if not defined PAP (
  echo remediate: PAP is not set: give the administrator password's scan codes for this run, or none.
  exit /b 1
)
set "build="
for /f "tokens=2 delims=:, " %%b in ('tarvex-query.exe /json 2^>nul ^| find "buildId"') do set "build=%%~b"
if not defined build (
  echo remediate: tarvex-query /json gave no build id: no BIOS service driver, or no definition file of this machine's build in %CD%.
  exit /b 1
)
set "control=%~1"
if not defined control set "control=golden%build%.txt"
if not exist "%control%" (
  echo remediate: no control file %control% in %CD%.
  exit /b 1
)
if not exist logs mkdir logs
set "papArg="
if /i not "!PAP!"=="none" (
  type nul > pap.txt
  icacls pap.txt /inheritance:r /grant:r *S-1-5-32-544:F *S-1-5-18:F >nul
  >>pap.txt echo !PAP!
  set "papArg=/PAP @pap.txt"
)
tarvex.exe "%control%" %papArg% /ifneeded /installercodes /report logs\last-run.json /log logs\runs.jsonl > logs\tarvex.log 2>&1
set rc=%errorlevel%
if exist pap.txt del pap.txt
if exist vornel%build%.dat del vornel%build%.dat
type logs\tarvex.log
if exist pap.txt (
  echo remediate: pap.txt could not be removed from %CD%: remove it.
  if %rc% == 0 exit /b 1
)
exit /b %rc%
