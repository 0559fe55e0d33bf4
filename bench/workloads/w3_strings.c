/* W3: string functions on a 40-character window, n times, in float. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    float n = argc > 1 ? (float)atof(argv[1]) : 0.0f;
    char a[41], t[42];
    memset(a, '.', 40);
    a[40] = '\0';
    float c = 0.0f, l = 0.0f;
    for (float i = 1.0f; i <= n; i += 1.0f) {
        size_t len = strlen(a);
        memcpy(t, a, len);
        t[len] = (char)(65 + (int)i % 26);
        t[len + 1] = '\0';
        len = strlen(t);
        /* a enters each pass with 40 characters, so t holds 41 and the copy starts at t + 1: the
           oldest character drops out, the new letter ('B' for i = 1) comes last. */
        strcpy(a, len > 40 ? t + len - 40 : t);
        if (strstr(a, "XYZ") != NULL) c = c + 1.0f;
        l = l + (float)strlen(a) + (float)(unsigned char)a[4];
    }
    printf("%G %G\n", (double)c, (double)l);
    return 0;
}
