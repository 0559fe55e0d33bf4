/* W5: n lines of i * 1.5 and "ABC", in float. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    float n = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    for (float i = 1.0f; i <= n; i += 1.0f)
        printf("%G%s\n", (double)(i * 1.5f), "ABC");
    return 0;
}
