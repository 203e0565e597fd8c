/*
 * Classifies a path and lists one folder level for Windows, sorted by name. The listing makes its
 * search pattern with osJoinPath, and its entries hold bare names, so a caller must join the
 * folder on again.
 */
#include "folder.h"

#include <windows.h>

#include <algorithm>

int osPathKind(const char *path)
{
    DWORD a = GetFileAttributesA(path);
    // Any failure counts as missing, a refused access too.
    if (a == INVALID_FILE_ATTRIBUTES)
        return OS_PATH_MISSING;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return OS_PATH_FOLDER;
    if (a & FILE_ATTRIBUTE_DEVICE)
        return OS_PATH_OTHER;
    return OS_PATH_FILE;
}

int osListFolder(const char *folder, std::vector<OsFolderEntry> *entries)
{
    entries->clear();
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(osJoinPath(folder, "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        // A drive's empty root has not even "." and "..".
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        int kind;
        // A junction or a symbolic link is not walked: it may lead back up.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            kind = OS_PATH_OTHER;
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = OS_PATH_FOLDER;
        else
            kind = OS_PATH_FILE;
        entries->push_back({ name, kind });
    } while (FindNextFileA(h, &found));
    // Taken before FindClose, which may change it; on failure, entries read so far stay in the
    // list.
    DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) {
        SetLastError(err);
        return -1;
    }
    // Byte order, so "B" sorts before "a".
    std::sort(entries->begin(), entries->end(),
              [](const OsFolderEntry &a, const OsFolderEntry &b) { return a.name < b.name; });
    return 0;
}

std::string osJoinPath(const std::string &folder, const std::string &name)
{
    // A backslash after a colon would change the meaning: "C:" and "x" give "C:x", relative to
    // that drive's current directory.
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/' || folder.back() == ':')
        return folder + name;
    return folder + '\\' + name;
}
