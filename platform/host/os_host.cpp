#include "os.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

int osWaitKey(void)
{
    if (!isatty(STDIN_FILENO))
        return -1;
    struct termios saved, raw;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return -1;
    raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? c : -1;
}

int osRunProgram(const char *program, const char *const *argv, int argc, uint32_t *exitCode)
{
    // Host builds carry the Windows file names of the programs they start;
    // accept the native name without ".exe" as well.
    std::string path = std::string("./") + program;
    if (access(path.c_str(), X_OK) != 0) {
        size_t len = path.size();
        if (len > 4 && strcasecmp(path.c_str() + len - 4, ".exe") == 0)
            path.resize(len - 4);
    }

    std::vector<char *> args;
    for (int i = 0; i < argc; i++)
        args.push_back(const_cast<char *>(argv[i]));
    args.push_back(nullptr);

    fflush(stdout);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    // Only a signal's interruption is worth another wait; any other error
    // means the child is lost to us.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        *exitCode = (uint32_t)WEXITSTATUS(status);
    else
        *exitCode = 0xC0000005u; // died on a signal: report it like a crash
    return 0;
}

int osReplaceFile(const char *tmp, const char *dest)
{
    return rename(tmp, dest) == 0 ? 0 : -1;
}
