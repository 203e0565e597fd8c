// busgate.dll loaded the way its users load it: by file name at run time,
// every export bound by name with the system's calling convention.
#pragma once

#include <windows.h>

#include <stdint.h>

// Holds the loaded library together with one typed pointer for each export, so that tests call the
// DLL without linking against it. load has to succeed before any pointer is used, and unload ends
// their validity although they keep their old values. There is no destructor: whoever loads must
// also unload, and a copy of the struct shares the same module handle without a reference of its
// own.
struct BusgateApi {
    typedef int32_t(WINAPI *Bool0)(void);
    typedef uint32_t(WINAPI *CmdRead)(int32_t, int32_t, uint8_t *, int32_t);
    typedef uint32_t(WINAPI *CmdWrite)(int32_t, int32_t, const uint8_t *, uint32_t);
    typedef uint32_t(WINAPI *Receive)(int32_t, uint8_t *, uint32_t);
    typedef uint32_t(WINAPI *Send)(int32_t, const uint8_t *, uint32_t);
    typedef uint32_t(WINAPI *BlockRead)(int32_t, int32_t, uint8_t *, uint32_t *);
    typedef uint32_t(WINAPI *BlockWrite)(int32_t, int32_t, const uint8_t *, uint32_t);
    typedef uint32_t(WINAPI *H8Rw)(int32_t, uint8_t *, uint32_t *);
    typedef uint32_t(WINAPI *H8W)(int32_t, const uint8_t *, uint32_t);
    typedef int32_t(WINAPI *InstallFile)(const char *);

    // NULL means nothing is loaded; unload relies on this.
    HMODULE module = NULL;
    Bool0 I2C_Open = nullptr, I2C_Close = nullptr;
    CmdRead I2C_SendCommandThenRead = nullptr;
    CmdWrite I2C_SendCommandThenWrite = nullptr;
    Receive I2C_Receive = nullptr;
    Send I2C_Send = nullptr;
    BlockRead I2C_Block_Read = nullptr;
    BlockWrite I2C_Block_Write = nullptr;
    H8Rw H8ReadWrite = nullptr;
    H8W H8Write = nullptr;
    Bool0 InstallDriver = nullptr;
    InstallFile InstallDriverFile = nullptr;
    Bool0 IsDriverInstalled = nullptr, IsDriverStarted = nullptr, StartDriver = nullptr,
          StopDriver = nullptr, RemoveDriver = nullptr;

    // The cast by way of void (*)(void) is the form GCC accepts without a warning when function
    // signatures differ. A missing export leaves f null.
    template <typename F> bool bind(F &f, const char *name)
    {
        f = reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
        return f != nullptr;
    }

    // Loads `path` and binds all 17 exports; false (library unloaded) if any is missing.
    bool load(const char *path)
    {
        module = LoadLibraryA(path);
        if (!module)
            return false;
        // The single & is deliberate in effect: unlike && it does not stop at the first miss, so
        // every pointer is overwritten, with an address or with null.
        bool ok = bind(I2C_Open, "I2C_Open") & bind(I2C_Close, "I2C_Close") &
                  bind(I2C_SendCommandThenRead, "I2C_SendCommandThenRead") &
                  bind(I2C_SendCommandThenWrite, "I2C_SendCommandThenWrite") &
                  bind(I2C_Receive, "I2C_Receive") & bind(I2C_Send, "I2C_Send") &
                  bind(I2C_Block_Read, "I2C_Block_Read") & bind(I2C_Block_Write, "I2C_Block_Write") &
                  bind(H8ReadWrite, "H8ReadWrite") & bind(H8Write, "H8Write") &
                  bind(InstallDriver, "InstallDriver") & bind(InstallDriverFile, "InstallDriverFile") &
                  bind(IsDriverInstalled, "IsDriverInstalled") &
                  bind(IsDriverStarted, "IsDriverStarted") & bind(StartDriver, "StartDriver") &
                  bind(StopDriver, "StopDriver") & bind(RemoveDriver, "RemoveDriver");
        if (!ok)
            unload();
        return ok;
    }

    // Clearing the handle makes a second call do nothing, so the library is freed once for each
    // load.
    void unload()
    {
        if (module)
            FreeLibrary(module);
        module = NULL;
    }
};
