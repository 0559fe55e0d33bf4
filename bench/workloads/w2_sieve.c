/* W2: the 8190-flag sieve on an int16_t array, n passes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int16_t flags[8191];

int main(int argc, char **argv)
{
    int16_t n = (int16_t)(argc > 1 ? atoi(argv[1]) : 0);
    int16_t count = 0;
    float total = 0.0f;
    for (int16_t iter = 1; iter <= n; iter++) {
        count = 0;
        for (int16_t i = 0; i <= 8190; i++)
            flags[i] = 1;
        for (int16_t i = 0; i <= 8190; i++) {
            if (flags[i]) {
                /* Index i stands for the odd number 2i + 3: i = 0 gives p = 3 and clears 3, 6, 9,
                   that is 9, 15 and 21. The largest k + p is 8190 + 16383 = 24573, which fits
                   int16_t. */
                int16_t p = (int16_t)(i + i + 3);
                for (int16_t k = (int16_t)(i + p); k <= 8190; k = (int16_t)(k + p))
                    flags[k] = 0;
                count++;
            }
        }
        total += count;
    }
    printf("%d\t%G\n", count, (double)total);
    return 0;
}
