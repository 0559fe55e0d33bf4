/* Runs a command on a new pseudo-terminal of 25 rows and 80 columns and
 * copies everything it writes there to standard output, as a terminal
 * would receive it; nothing is typed. The exit status is the command's
 * (128 + the signal's number when a signal ended it).
 *
 *   pty COMMAND [ARGUMENT...]
 */
#include <errno.h>
#include <pty.h>
#include <stdio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: pty COMMAND [ARGUMENT...]\n");
        return 2;
    }
    struct winsize size = {.ws_row = 25, .ws_col = 80};
    int master;
    pid_t child = forkpty(&master, NULL, NULL, &size);
    if (child < 0) {
        perror("pty: forkpty");
        return 2;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        perror("pty: exec");
        _exit(127);
    }
    static char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; /* EIO: every writer of the terminal has closed it */
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(STDOUT_FILENO, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return 2;
            done += w;
        }
    }
    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
