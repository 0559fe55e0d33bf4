' A word-frequency table: READ takes the words of a short text from DATA
' until the word "*", a table collects each different word with its count,
' SELECT CASE says how often each came, and RESTORE reads the text once more
' to count all its words. Run it with `scripts/example word_count`.
DEFINT C, N, T, I, F
DIM W$*16, WORD$(40)*16, COUNT(40)
N = 0
DO
  READ W$
  IF W$ = "*" THEN EXIT DO
  F = -1
  FOR I = 0 TO N - 1
    IF WORD$(I) = W$ THEN F = I: EXIT FOR
  NEXT I
  IF F < 0 THEN
    WORD$(N) = W$
    COUNT(N) = 1
    N = N + 1
  ELSE
    COUNT(F) = COUNT(F) + 1
  END IF
LOOP
PRINT "word      count"
PRINT "--------  -----------------"
FOR I = 0 TO N - 1
  PRINT WORD$(I); SPACE$(10 - LEN(WORD$(I))); STRING$(COUNT(I), "*"); " ";
  SELECT CASE COUNT(I)
  CASE 1: PRINT "once"
  CASE 2: PRINT "twice"
  CASE ELSE: PRINT COUNT(I); " times"
  END SELECT
NEXT I
RESTORE *TEXT
T = 0
DO
  READ W$
  IF W$ = "*" THEN EXIT DO
  T = T + 1
LOOP
PRINT : PRINT T; " words, "; N; " different"
END

*TEXT
DATA the, cat, sat, on, the, mat
DATA and, the, dog, sat, on, the, log
DATA *
