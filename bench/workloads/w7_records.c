/* W7: n records written with fprintf, read back field by field and summed
 * in float, then the whole file read again line by line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    float n = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    FILE *f = fopen("W7.DAT", "wb");
    if (f == NULL) return 1;
    for (float i = 1.0f; i <= n; i += 1.0f)
        fprintf(f, "N%.0f,%d\r\n", (double)i, (int)i % 100);
    fclose(f);
    f = fopen("W7.DAT", "rb");
    if (f == NULL) return 1;
    char name[64];
    float s = 0.0f, v;
    for (float i = 1.0f; i <= n; i += 1.0f) {
        if (fscanf(f, " %63[^,],%f", name, &v) != 2) return 1;
        s = s + v;
    }
    fclose(f);
    f = fopen("W7.DAT", "rb");
    if (f == NULL) return 1;
    char line[256];
    float c = 0.0f, b = 0.0f;
    while (fgets(line, sizeof line, f) != NULL) {
        size_t len = strcspn(line, "\r");
        if (len > 0) c = c + 1.0f;
        b = b + (float)len;
    }
    fclose(f);
    printf("%G %G %G\n", (double)s, (double)c, (double)b);
    return 0;
}
