#include "folder.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

static int kindOf(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return OS_PATH_FILE;
    if (S_ISDIR(st.st_mode))
        return OS_PATH_FOLDER;
    return OS_PATH_OTHER;
}

int osPathKind(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return OS_PATH_MISSING;
    return kindOf(st);
}

int osListFolder(const char *folder, std::vector<OsFolderEntry> *entries)
{
    entries->clear();
    DIR *d = opendir(folder);
    if (!d)
        return -1;
    std::string base = folder;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // lstat: a link is reported as what it is, never walked through.
        struct stat st;
        int kind = lstat(osJoinPath(base, name).c_str(), &st) == 0 ? kindOf(st) : OS_PATH_OTHER;
        entries->push_back({ name, kind });
        errno = 0;
    }
    int err = errno;
    closedir(d);
    if (err != 0) {
        errno = err;
        return -1;
    }
    std::sort(entries->begin(), entries->end(),
              [](const OsFolderEntry &a, const OsFolderEntry &b) { return a.name < b.name; });
    return 0;
}

std::string osJoinPath(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}
