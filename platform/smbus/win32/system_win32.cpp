/*
 * Wraps a handful of Win32 calls as plain functions and gathers them in one constant table, so
 * that callers can reach the system through function pointers. The table is filled by position, so
 * its order has to follow the fields of SmbSystemOps.
 */
#include "smbus_os_win32.h"

#include <windows.h>

static uint32_t sysGetLastError(void)
{
    return GetLastError();
}

static void sysSetLastError(uint32_t code)
{
    SetLastError(code);
}

static void sysYield(void)
{
    Sleep(0);
}

static int sysIsNt(void)
{
    OSVERSIONINFOA v;
    ZeroMemory(&v, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
#ifdef _MSC_VER
#pragma warning(suppress : 4996)
#endif
    if (!GetVersionExA(&v))
        return 0;
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
}

// Returns -1 for unknown, since 0 is itself a valid answer (32-bit x86). The native call is used
// because GetSystemInfo would tell a 32-bit process on 64-bit Windows x86.
static int sysNativeArchitecture(void)
{
    typedef void(WINAPI * NativeInfo)(LPSYSTEM_INFO);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return -1;
    // Missing before Windows XP: looked up, never imported.
    NativeInfo fn = reinterpret_cast<NativeInfo>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "GetNativeSystemInfo")));
    if (!fn)
        return -1;
    SYSTEM_INFO info;
    ZeroMemory(&info, sizeof info);
    fn(&info);
    return info.wProcessorArchitecture;
}

static OsHandle sysModuleHandle(const char *name)
{
    return GetModuleHandleA(name);
}

static uint32_t sysModuleFileName(OsHandle module, char *buffer, uint32_t capacity)
{
    return GetModuleFileNameA(static_cast<HMODULE>(module), buffer, capacity);
}

const SmbSystemOps smbWin32System = { sysGetLastError,       sysSetLastError, sysYield, sysIsNt,
                                      sysNativeArchitecture, sysModuleHandle, sysModuleFileName };
