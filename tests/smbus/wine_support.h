// What the Wine tests of busgate need around the library: the debug
// output of this process, the service and registry state, and cleanup.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Reads this process's OutputDebugStringA lines as a debug-output viewer
// does (the DBWIN buffer and its two events), in a viewer process of its
// own: a thread of ours could be held up by the loader while the library
// traces from DllMain.
class DebugCapture {
public:
    DebugCapture();
    // Every line written since the last take (exact texts).
    std::vector<std::string> take();

private:
    std::string file_;
    size_t consumed_ = 0;
    unsigned marker_ = 0;
};

// The process's one capture, started on first use; take() to begin afresh.
DebugCapture &debugCapture(void);

// Current state of the ZEBI2C service, 0 when it does not exist.
DWORD serviceState(void);
std::string serviceImagePath(void);
// Stops and deletes ZEBI2C (and its Parameters), waits until it is gone.
void removeServiceHard(void);
// The shared semaphore's count, -1 when it does not exist.
long semaphoreCount(void);

// Registry views: this process's own, or the 32- or 64-bit one
// (KEY_WOW64_32KEY, KEY_WOW64_64KEY).
enum RegistryView { OWN_VIEW = 0, VIEW_32 = KEY_WOW64_32KEY, VIEW_64 = KEY_WOW64_64KEY };
// Off deletes the key in both views.
void setDebugValue(bool on, RegistryView view = OWN_VIEW);
// Sets HKLM\Software\ZEBI2C value Path; NULL deletes the key in both views.
void setPathValue(const char *folder, RegistryView view = OWN_VIEW);
// Creates and starts ZEBI2C with the service manager, as an administrator's
// tools would, from the library's folder; false when it does not run.
bool startServiceOutside(void);
// A DWORD of the driver's Parameters key; false when it is missing.
bool parameterValue(const char *name, DWORD *value);
void deleteParameters(void);

// Folder of the loaded busgate.dll, as the system names it.
std::string libraryFolder(void);

// Runs a program with arguments and waits: its exit code, or -1.
HANDLE startProgram(const std::string &commandLine);
long waitProgram(HANDLE process, DWORD ms = 120000);
