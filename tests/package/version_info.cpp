// Prints a file's version resource the way Explorer reads it, one
// "Name=value" line each: the fixed file and product versions, then the
// strings of the first translation the resource lists.
#include <windows.h>

#include <stdio.h>

#include <vector>

// Exit code 2 means wrong usage, 1 a file whose version data, fixed part or translation cannot be
// had. A string that is absent is left out and the code stays 0.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: version_info FILE\n");
        return 2;
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        fprintf(stderr, "%s: no version resource (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, data.data())) {
        fprintf(stderr, "%s: version resource unreadable (error %lu)\n", argv[1], GetLastError());
        return 1;
    }

    // The queries return pointers into data, not copies, so data must outlive fixed, translation
    // and value.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed) {
        fprintf(stderr, "%s: no fixed version part\n", argv[1]);
        return 1;
    }
    // Each version is four 16-bit numbers in two DWORDs, high word first: 0x00010002 and
    // 0x00030004 print as 1.2.3.4.
    printf("FILEVERSION=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    printf("PRODUCTVERSION=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
           LOWORD(fixed->dwProductVersionLS));

    // The resource holds an array of these pairs. The length check below asks for at least one,
    // and only the first is used.
    struct Translation {
        WORD language, codePage;
    } *translation = nullptr;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                        &length) ||
        length < sizeof *translation) {
        fprintf(stderr, "%s: no translation listed\n", argv[1]);
        return 1;
    }
    static const char *const names[] = { "CompanyName",     "FileDescription",  "FileVersion",
                                         "InternalName",    "LegalCopyright",   "OriginalFilename",
                                         "ProductName",     "ProductVersion" };
    for (const char *name : names) {
        // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\CompanyName. The
        // longest key, with OriginalFilename, takes 41 characters and the zero byte.
        char key[96];
        snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                 translation->codePage, name);
        char *value = nullptr;
        // length is reused for each string and counts characters here; 0 means there is no text to
        // print.
        if (VerQueryValueA(data.data(), key, reinterpret_cast<void **>(&value), &length) && length > 0)
            printf("%s=%s\n", name, value);
    }
    return 0;
}
