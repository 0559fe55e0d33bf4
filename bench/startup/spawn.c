/* Start two commands alternately, many times, and report for each the
 * median and minimum wall time of one start-to-exit and the largest
 * maximum resident set size of the child (wait4's ru_maxrss, in KiB).
 *
 *   spawn RUNS CMD_A [ARGS...] -- CMD_B [ARGS...]
 *
 * The children's standard output and standard error go to /dev/null; a
 * child that exits with a status other than 0 stops the measurement.
 *
 * Linux counts into a child's ru_maxrss the resident size of the process
 * that started it, up to the exec: a child smaller than this program
 * (about 1.3 MB) shows this program's size. The engine is larger, so its
 * figure is its own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int cmp(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* One start of argv; returns the wall time, stores the child's max RSS. */
static double once(char **argv, long *rss_kib)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status;
    struct rusage ru;
    double t0 = now();
    if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(2);
    }
    if (wait4(pid, &status, 0, &ru) != pid) {
        perror("wait4");
        exit(2);
    }
    double t1 = now();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "spawn: %s did not exit with status 0\n", argv[0]);
        exit(2);
    }
    *rss_kib = ru.ru_maxrss;
    return t1 - t0;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: spawn RUNS CMD_A [ARGS...] -- CMD_B [ARGS...]\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    char **a = argv + 2, **b = NULL;
    for (int i = 2; i < argc; i++)
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            b = argv + i + 1;
        }
    if (runs < 1 || b == NULL || b[0] == NULL) {
        fprintf(stderr, "spawn: need RUNS >= 1 and two commands\n");
        return 2;
    }
    char **cmd[2] = {a, b};
    double *t[2] = {malloc(sizeof(double) * (size_t)runs), malloc(sizeof(double) * (size_t)runs)};
    long rss[2] = {0, 0}, r;
    for (int w = 0; w < 10; w++) /* warm the page cache and the loader */
        once(cmd[w & 1], &r);
    for (int i = 0; i < runs; i++)
        for (int k = 0; k < 2; k++) {
            int c = (i & 1) ? 1 - k : k; /* ABBA order: neither always goes first */
            t[c][i] = once(cmd[c], &r);
            if (r > rss[c])
                rss[c] = r;
        }
    for (int c = 0; c < 2; c++) {
        qsort(t[c], (size_t)runs, sizeof(double), cmp);
        double med = runs % 2 ? t[c][runs / 2] : (t[c][runs / 2 - 1] + t[c][runs / 2]) / 2;
        printf("%s %.1f %.1f %ld\n", cmd[c][0], med * 1e6, t[c][0] * 1e6, rss[c]);
    }
    return 0;
}
