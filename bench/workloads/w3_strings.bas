10 REM W3: string functions on a 40-character window, N times; N from BENCH_N
20 N = VAL(ENVIRON$("BENCH_N"))
30 A$ = "........................................"
40 C = 0
50 L = 0
60 FOR I = 1 TO N
70 A$ = RIGHT$(A$ + CHR$(65 + I MOD 26), 40)
80 IF INSTR(A$, "XYZ") > 0 THEN C = C + 1
90 L = L + LEN(A$) + ASC(MID$(A$, 5, 1))
100 NEXT I
110 PRINT C; L
120 SYSTEM
