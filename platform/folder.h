// Walking folders: what a folder holds and what a name given by the user
// is. Links and junctions inside a folder are reported as such and never
// followed, so that a walk cannot loop or leave the tree it was given.
#pragma once

#include <string>
#include <vector>

enum {
    OS_PATH_MISSING = 0,
    OS_PATH_FILE = 1,
    OS_PATH_FOLDER = 2,
    OS_PATH_OTHER = 3, // a link met inside a folder, a device, a pipe: not walked
};

#ifdef _WIN32
#define OS_PATH_SEPARATOR '\\'
#else
#define OS_PATH_SEPARATOR '/'
#endif

struct OsFolderEntry {
    std::string name; // the last part only
    int kind;         // OS_PATH_FILE, OS_PATH_FOLDER or OS_PATH_OTHER
};

// What `path` names, following a link the name itself is (the user named
// it); OS_PATH_MISSING when nothing is there or it cannot be looked at.
int osPathKind(const char *path);

// The entries of `folder` (without "." and ".."), sorted by name byte by
// byte. Returns 0, or -1 with osLastErrorText() saying why.
int osListFolder(const char *folder, std::vector<OsFolderEntry> *entries);

// `folder` and `name` with one separator between them.
std::string osJoinPath(const std::string &folder, const std::string &name);
