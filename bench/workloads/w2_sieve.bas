10 REM W2: the 8190-flag sieve, N passes; N from BENCH_N
20 REM (this interpreter has no integer variables: all are numbers)
30 N = VAL(ENVIRON$("BENCH_N"))
40 DIM F(8190)
50 T = 0
60 FOR ITER = 1 TO N
70 C = 0
80 FOR I = 0 TO 8190
90 F(I) = 1
100 NEXT I
110 FOR I = 0 TO 8190
120 IF F(I) = 0 THEN 200
130 P = I + I + 3
140 K = I + P
150 WHILE K <= 8190
160 F(K) = 0
170 K = K + P
180 WEND
190 C = C + 1
200 NEXT I
210 T = T + C
220 NEXT ITER
230 PRINT C; T
240 SYSTEM
