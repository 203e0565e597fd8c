// A program's application manifests, read with the resource calls Windows
// itself uses on the file.
//
//   manifest_info FILE      one line per RT_MANIFEST resource: "ID LANGUAGE SIZE"
//   manifest_info FILE ID   that resource's bytes, as they are
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

BOOL CALLBACK listLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR)
{
    HRSRC found = FindResourceExA(module, type, name, language);
    unsigned id = IS_INTRESOURCE(name) ? static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)) : 0;
    // A named manifest is never the one Windows looks for: show it as 0.
    printf("%u %04x %lu\n", id, language, found ? SizeofResource(module, found) : 0ul);
    return TRUE;
}

BOOL CALLBACK listName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR)
{
    return EnumResourceLanguagesA(module, type, name, listLanguage, 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: manifest_info FILE [ID]\n");
        return 2;
    }
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        fprintf(stderr, "%s: cannot be loaded (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    int rc = 0;
    if (argc == 2) {
        // No manifest at all is an empty list, not a failure.
        if (!EnumResourceNamesA(module, MAKEINTRESOURCEA(24), listName, 0) &&
            GetLastError() != ERROR_RESOURCE_TYPE_NOT_FOUND) {
            fprintf(stderr, "%s: resources unreadable (error %lu)\n", argv[1], GetLastError());
            rc = 1;
        }
    } else {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(atoi(argv[2])), MAKEINTRESOURCEA(24));
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const void *bytes = loaded ? LockResource(loaded) : nullptr;
        if (!bytes) {
            fprintf(stderr, "%s: no manifest %s (error %lu)\n", argv[1], argv[2], GetLastError());
            rc = 1;
        } else {
            _setmode(_fileno(stdout), _O_BINARY);
            fwrite(bytes, 1, SizeofResource(module, found), stdout);
        }
    }
    FreeLibrary(module);
    return rc;
}
