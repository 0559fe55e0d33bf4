/* W8: Conway's life on an 80 x 25 board of ints with a dead border, seeded
 * from a small LCG (s = s * 75 mod 65537, from 7); n generations. */
#include <stdio.h>
#include <stdlib.h>

static int b[27][82], c[27][82];

int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 0;
    long s = 7;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            s = s * 75 % 65537;
            if (s % 100 < 35) b[y][x] = 1;
        }
    int p = 0;
    double t = 0;
    for (int g = 1; g <= n; g++) {
        for (int y = 1; y <= 25; y++)
            for (int x = 1; x <= 80; x++) {
                int k = b[y - 1][x - 1] + b[y - 1][x] + b[y - 1][x + 1] + b[y][x - 1] + b[y][x + 1] +
                        b[y + 1][x - 1] + b[y + 1][x] + b[y + 1][x + 1];
                if (k == 3)
                    c[y][x] = 1;
                else if (k == 2)
                    c[y][x] = b[y][x];
                else
                    c[y][x] = 0;
            }
        p = 0;
        for (int y = 1; y <= 25; y++)
            for (int x = 1; x <= 80; x++) {
                b[y][x] = c[y][x];
                p += c[y][x];
            }
        t += p;
    }
    printf("%d %.0f\n", p, t);
    return 0;
}
