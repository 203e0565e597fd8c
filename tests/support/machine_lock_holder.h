// Another run that holds the machine lock: a thread of the test's own
// (a mutex is held per thread), with the wait of the runs under test cut
// short. On the host the lock file is one of the test's.
#pragma once

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "machine_lock.h"

inline void setEnvironment(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// The process's own environment (on Windows not the C runtime's copy,
// which SetEnvironmentVariable does not update). Empty: not set.
inline std::string environment(const char *name)
{
#ifdef _WIN32
    char text[256];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    return n > 0 && n < sizeof text ? std::string(text, n) : std::string();
#else
    const char *value = getenv(name);
    return value ? value : "";
#endif
}

// Sets the short wait (and, on the host, a lock file of the test's own)
// for as long as it lives.
struct ShortLockWait {
    explicit ShortLockWait(const std::string &lockFile, const char *waitMs = "150")
    {
        setEnvironment("VORNEL_MACHINE_LOCK_WAIT_MS", waitMs);
        setEnvironment("VORNEL_MACHINE_LOCK", lockFile.c_str());
    }
    ~ShortLockWait()
    {
        setEnvironment("VORNEL_MACHINE_LOCK_WAIT_MS", nullptr);
        setEnvironment("VORNEL_MACHINE_LOCK", nullptr);
    }
};

class LockHolder {
public:
    explicit LockHolder(int forChildren = 0)
    {
        thread_ = std::thread([this, forChildren] {
            OsHandle lock;
            int taken = osLockMachine(forChildren, &lock);
            std::unique_lock<std::mutex> g(m_);
            result_ = taken;
            cv_.notify_all();
            cv_.wait(g, [this] { return release_; });
            if (taken == OS_LOCK_HELD)
                osUnlockMachine(lock);
        });
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return result_ != kWaiting; });
    }
    ~LockHolder()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    int result() const { return result_; }

private:
    static constexpr int kWaiting = 99;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    int result_ = kWaiting;
    bool release_ = false;
};
