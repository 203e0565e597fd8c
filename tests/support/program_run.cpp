/*
 * Starts a program as a child process with its stdout sent to a file, waits for it to end and
 * returns its exit code. The Windows version builds one quoted command line and tries the launch
 * twice. The other version forks, and the child sets up folder and output before it becomes the
 * program; a failed step there comes back as exit code 127.
 */
#include "program_run.h"

#include "lost_start.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef _WIN32
int runProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args,
               const std::string &outPath)
{
    std::string cmd = "\"" + program + "\"";
    for (const auto &a : args) {
        if (a.empty() || a.find_first_of(" \t\"") != std::string::npos)
            cmd += " \"" + a + "\"";
        else
            cmd += " " + a;
    }
    // TRUE makes the output handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES sa = { sizeof sa, NULL, TRUE };
    for (int attempt = 0; attempt < 2; attempt++) {
        // Each attempt makes the file anew, because the handle is closed after every launch,
        // started or not.
        HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (out == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot make " + outPath);
        STARTUPINFOA si;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi;
        // CreateProcessA wants a command line it may write to, so each attempt gets a fresh copy
        // with its terminator.
        std::vector<char> line(cmd.begin(), cmd.end());
        line.push_back(0);
        BOOL started = CreateProcessA(program.c_str(), line.data(), NULL, NULL, TRUE, 0, NULL,
                                      folder.c_str(), &si, &pi);
        CloseHandle(out);
        if (!started) {
            // One launch in many thousands fails under Wine.
            if (attempt == 1)
                exitOnLostStart(GetLastError());
            continue;
        }
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return (int)code;
    }
    // Reached when both launches failed and exitOnLostStart returned instead of ending the
    // process.
    return -1;
}
#else
int runProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args,
               const std::string &outPath)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The folder is entered first, so a relative outPath or program is looked up inside it.
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            _exit(127);
        dup2(fd, 1);
        close(fd);
        // The pointers borrow from program and args, which live until execv replaces the process;
        // the NULL marks the end of the list.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(NULL);
        execv(program.c_str(), argv.data());
        // execv returns only on failure. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    // Only a signal is worth waiting on again: any other failure (ECHILD
    // when something else reaped it) would repeat for ever.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
