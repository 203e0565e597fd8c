/* Two commands run by turns, each timed from its start to its exit with
 * the monotonic clock, so that a shared machine's slow moments fall on
 * both alike; prints the fastest run of each in milliseconds.
 *   bench_alternate ROUNDS DIR FRESH COMMAND... -- DIR FRESH COMMAND...
 * Each command runs in its DIR, with its standard output thrown away,
 * after FRESH is copied back from FRESH.orig ("-": no such file). */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct Side {
    const char *dir;
    const char *fresh;
    char **argv;
    double best;
};

static int copyBack(const char *dir, const char *fresh)
{
    if (strcmp(fresh, "-") == 0)
        return 0;
    char from[4096], to[4096];
    snprintf(from, sizeof from, "%s/%s.orig", dir, fresh);
    snprintf(to, sizeof to, "%s/%s", dir, fresh);
    FILE *in = fopen(from, "rb"), *out = in ? fopen(to, "wb") : NULL;
    char buf[65536];
    size_t got;
    int ok = in && out;
    while (ok && (got = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, got, out) == got;
    if (in)
        fclose(in);
    if (out && fclose(out) != 0)
        ok = 0;
    return ok ? 0 : -1;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int runOnce(struct Side *s)
{
    if (copyBack(s->dir, s->fresh) != 0 || chdir(s->dir) != 0) {
        fprintf(stderr, "bench_alternate: cannot prepare %s\n", s->dir);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    double t0 = now();
    int rc = posix_spawnp(&pid, s->argv[0], &actions, NULL, s->argv, environ);
    if (rc == 0)
        while (waitpid(pid, &status, 0) < 0)
            ;
    double t = now() - t0;
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_alternate: %s failed in %s\n", s->argv[0], s->dir);
        return -1;
    }
    if (s->best < 0 || t < s->best)
        s->best = t;
    return 0;
}

int main(int argc, char **argv)
{
    int split = 0;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--") == 0)
            split = i;
    if (argc < 2 || split < 5 || argc - split < 4) {
        fprintf(stderr, "usage: bench_alternate ROUNDS DIR FRESH COMMAND... -- DIR FRESH COMMAND...\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    argv[split] = NULL;
    struct Side side[2] = { { argv[2], argv[3], argv + 4, -1 }, { argv[split + 1], argv[split + 2], argv + split + 3, -1 } };
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < 2; k++)
            if (runOnce(&side[(r + k) % 2]) != 0)
                return 1;
    printf("%.3f %.3f\n", side[0].best, side[1].best);
    return 0;
}
