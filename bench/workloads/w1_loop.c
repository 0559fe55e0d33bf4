/* W1: s = s + i*0.5 - (i mod 7) for i = 1 to n, in float. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    float n = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    float s = 0.0f;
    for (float i = 1.0f; i <= n; i += 1.0f)
        s = s + i * 0.5f - fmodf(i, 7.0f);
    printf("%G\n", (double)s);
    return 0;
}
