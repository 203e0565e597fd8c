/*
 * Passes process attach and detach on to DllAttach and DllDetach, and returns TRUE for every
 * reason.
 */
#include "busgate_internal.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    Trace("SMB_DLL ===>>> DllMain");
    if (reason == DLL_PROCESS_ATTACH)
        DllAttach();
    else if (reason == DLL_PROCESS_DETACH)
        DllDetach();
    Trace("SMB_DLL <<<=== DllMain returning TRUE\n");
    return TRUE;
}
