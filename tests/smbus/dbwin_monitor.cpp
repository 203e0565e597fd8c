// dbwin_monitor PID FILE: a debug-output viewer for the Wine tests. Writes
// every OutputDebugStringA text of process PID to FILE, one hex-encoded
// line per text (the texts carry their own line ends), until PID ends.
// Signals the event zt.dbwin.ready.PID once it listens.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    DWORD pid = strtoul(argv[1], NULL, 10);
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, pid);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096,
                                        "DBWIN_BUFFER");
    HANDLE bufferReady = CreateEventA(NULL, FALSE, TRUE, "DBWIN_BUFFER_READY");
    HANDLE dataReady = CreateEventA(NULL, FALSE, FALSE, "DBWIN_DATA_READY");
    if (!parent || !mapping || !bufferReady || !dataReady)
        return 3;
    SetEvent(bufferReady);
    const unsigned char *view = static_cast<const unsigned char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    FILE *out = fopen(argv[2], "wb");
    if (!view || !out)
        return 4;
    char ready[64];
    snprintf(ready, sizeof ready, "zt.dbwin.ready.%lu", pid);
    SetEvent(CreateEventA(NULL, TRUE, FALSE, ready));
    HANDLE waits[2] = { dataReady, parent };
    for (;;) {
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0)
            break;
        DWORD from;
        memcpy(&from, view, sizeof from);
        if (from == pid) {
            const char *text = reinterpret_cast<const char *>(view + sizeof from);
            size_t n = strnlen(text, 4096 - sizeof from);
            for (size_t i = 0; i < n; ++i)
                fprintf(out, "%02x", static_cast<unsigned char>(text[i]));
            fputc('\n', out);
            fflush(out);
        }
        SetEvent(bufferReady);
    }
    fclose(out);
    return 0;
}
