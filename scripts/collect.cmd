@echo off
rem Collection for the fleet report: this machine's inventory and its last
rem remediation run copied to a folder or share.
rem
rem   scripts\collect.cmd DESTINATION
rem
rem Writes DESTINATION\<computer name>.inventory.json (tarvex-query /json,
rem with /check golden<build id>.txt when the tool folder holds that file,
rem the control file detect.cmd and remediate.cmd use, so that the report
rem can tell whether the machine complies),
rem and, when there was a run, <computer name>.run.json (logs\last-run.json)
rem and <computer name>.runs.jsonl (logs\runs.jsonl). Each is copied under
rem a temporary name first and then renamed, so a reader of the share never
rem meets half a file. PAP as for detect.cmd (the scan codes or none:
rem without the password the inventory of a machine that has one holds no
rem settings, and is not checked). Exit code 0, or 1 with a message (also
rem when the check failed: the inventory is then copied without it).
setlocal EnableDelayedExpansion
cd /d "%~dp0.."
if not exist tarvex-query.exe (
  echo collect: no tarvex-query.exe in %CD%: run the script from the scripts folder of the tools.
  exit /b 1
)
set "dest=%~1"
if not defined dest (
  echo collect: no destination: give the folder or share to copy to.
  exit /b 1
)
if not exist "%dest%\" (
  echo collect: the destination %dest% is not a folder that can be reached.
  exit /b 1
)
if not defined COMPUTERNAME (
  echo collect: COMPUTERNAME is not set: the copies could not be named.
  exit /b 1
)
if not defined PAP (
  echo collect: PAP is not set: give the administrator password's scan codes for this run, or none.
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
tarvex-query.exe /json %papArg% > logs\inventory.json
set rc=%errorlevel%
set "build="
set "read="
set checkFailed=0
if %rc% == 0 for /f "tokens=2 delims=:, " %%b in ('find "buildId" ^< logs\inventory.json') do set "build=%%~b"
if %rc% == 0 for /f "tokens=2 delims=:, " %%s in ('find "settingsRead" ^< logs\inventory.json') do set "read=%%~s"
if "!read!" == "true" if defined build if exist "golden!build!.txt" (
  tarvex-query.exe /json /check "golden!build!.txt" %papArg% > logs\inventory-check.json
  set checkRc=!errorlevel!
  rem 2: the machine drifts, and the document says how.
  if !checkRc! == 0 move /y logs\inventory-check.json logs\inventory.json >nul
  if !checkRc! == 2 move /y logs\inventory-check.json logs\inventory.json >nul
  if exist logs\inventory-check.json (
    del logs\inventory-check.json
    echo collect: tarvex-query /check golden!build!.txt ended with exit code !checkRc!; the inventory is copied without the check.
    set checkFailed=1
  )
)
if exist pap.txt del pap.txt
if exist pap.txt (
  echo collect: pap.txt could not be removed from %CD%: remove it.
  exit /b 1
)
if not %rc% == 0 (
  echo collect: tarvex-query /json ended with exit code %rc%; no inventory was copied.
  exit /b 1
)
set failed=%checkFailed%
call :put logs\inventory.json inventory.json
if exist logs\last-run.json call :put logs\last-run.json run.json
if exist logs\runs.jsonl call :put logs\runs.jsonl runs.jsonl
exit /b %failed%

:put
copy /y "%~1" "%dest%\%COMPUTERNAME%.%~2.tmp" >nul
if errorlevel 1 goto :putFailed
move /y "%dest%\%COMPUTERNAME%.%~2.tmp" "%dest%\%COMPUTERNAME%.%~2" >nul
if errorlevel 1 goto :putFailed
exit /b 0
:putFailed
echo collect: %~1 could not be copied to %dest%\%COMPUTERNAME%.%~2.
if exist "%dest%\%COMPUTERNAME%.%~2.tmp" del "%dest%\%COMPUTERNAME%.%~2.tmp"
set failed=1
exit /b 1
