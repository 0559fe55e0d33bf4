/* W6: s = s + sin(i) * sqrt(i) + int(i / 3) for i = 1 to n, in float
   (each function in double, rounded to float). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    float n = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    float s = 0.0f;
    for (float i = 1.0f; i <= n; i += 1.0f)
        s = s + (float)sin((double)i) * (float)sqrt((double)i) + floorf(i / 3.0f);
    printf("%G\n", (double)s);
    return 0;
}
