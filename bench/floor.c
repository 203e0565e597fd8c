/* The least a file-only tarvex run can do: start, read the definition
 * file, the control file and the data file, and save the data file through
 * a temporary file and a rename that keeps its mode. The benchmark's floor
 * line; built static so that no loader time is counted.
 *   bench_floor DEFINITION CONTROL DATA */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char *readAll(const char *name, size_t *length)
{
    FILE *f = fopen(name, "rb");
    if (!f)
        return NULL;
    char *data = NULL;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size >= 0 && fseek(f, 0, SEEK_SET) == 0)
        data = malloc((size_t)size + 1);
    if (data && fread(data, 1, (size_t)size, f) != (size_t)size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *length = data ? (size_t)size : 0;
    return data;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench_floor DEFINITION CONTROL DATA\n");
        return 2;
    }
    size_t n[3];
    char *text[3];
    for (int i = 0; i < 3; i++) {
        text[i] = readAll(argv[i + 1], &n[i]);
        if (!text[i]) {
            perror(argv[i + 1]);
            return 1;
        }
    }
    /* Something must depend on the texts, or the reads could go. */
    unsigned lines = 0;
    for (size_t i = 0; i < n[0]; i++)
        lines += text[0][i] == '\n';

    const char *data = argv[3];
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp%ld", data, (long)getpid());
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(tmp);
        return 1;
    }
    struct stat st;
    int ok = write(fd, text[2], n[2]) == (ssize_t)n[2];
    ok = close(fd) == 0 && ok;
    ok = ok && stat(data, &st) == 0 && chmod(tmp, st.st_mode & 07777) == 0 && rename(tmp, data) == 0;
    if (!ok) {
        perror(data);
        unlink(tmp);
        return 1;
    }
    printf("%u lines\n", lines);
    return 0;
}
