/* W4: n calls of a subroutine doing x = x + i mod 3, in float. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static float x, i;

__attribute__((noinline)) static void add(void)
{
    x = x + fmodf(i, 3.0f);
}

int main(int argc, char **argv)
{
    float n = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    for (i = 1.0f; i <= n; i += 1.0f)
        add();
    printf("%G\n", (double)x);
    return 0;
}
