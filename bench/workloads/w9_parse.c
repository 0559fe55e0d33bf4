/* W9: n lines of the form ITEM0042,12.5,3 built with snprintf and taken
 * apart with strchr, memcpy and strtod, in float. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    float n = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    char l[48], m[16], r[48], num[16];
    float c = 0.0f, t = 0.0f;
    for (float i = 1.0f; i <= n; i += 1.0f) {
        int k = (int)i;
        snprintf(num, sizeof num, "000%d", k % 10000);
        snprintf(l, sizeof l, "ITEM%s,%G,%d", num + strlen(num) - 4, (double)((float)(k % 200) / 4.0f), k % 7);
        size_t p = (size_t)(strchr(l, ',') - l);
        memcpy(m, l, p);
        m[p] = '\0';
        strcpy(r, l + p + 1);
        size_t q = (size_t)(strchr(r, ',') - r);
        r[q] = '\0';
        t = t + (float)strtod(r, NULL) * (float)strtod(r + q + 1, NULL);
        c = c + (float)strtod(m + 4, NULL);
    }
    printf("%G %G\n", (double)c, (double)t);
    return 0;
}
