/*
 * Sends debug lines out and looks up system message texts, which the caller must hand back to be
 * freed.
 */
#include "smbus_os_win32.h"

#include <windows.h>

static void dbgOutput(const char *line)
{
    OutputDebugStringA(line);
}

static char *dbgSystemMessage(uint32_t code)
{
    char *text = NULL;
    // ALLOCATE_BUFFER makes the call store a pointer in text; IGNORE_INSERTS leaves %1
    // placeholders alone, as no arguments are passed.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&text), 0, NULL);
    if (n == 0) {
        if (text)
            LocalFree(text);
        return NULL;
    }
    return text;
}

static void dbgFreeMessage(char *message)
{
    if (message)
        LocalFree(message);
}

const SmbDebugOps smbWin32Debug = { dbgOutput, dbgSystemMessage, dbgFreeMessage };
