' A high-score table that lasts between runs: the ten best scores live in
' the data file SCORES.DAT in the current folder. Each run reads the table,
' asks for a name and a score, puts the score in its place and writes the
' table back, one "name",score line each (the quotes keep a name with
' blanks in one field). Run it with `scripts/example scores`; run it again
' and the earlier scores are still there. Delete SCORES.DAT to start over.
DEFINT I, N
DIM P$*16, NAMES$(9)*16, SCORES(9)
ON ERROR GOTO *NOFILE
OPEN "SCORES.DAT" FOR INPUT AS #1
WHILE EOF(1) = 0 AND N < 10
  INPUT #1, NAMES$(N), SCORES(N)
  N = N + 1
WEND
CLOSE #1
*PLAYER
ON ERROR GOTO 0
INPUT "Your name: ", P$
INPUT "Your score: ", P
' A full table takes the new score only in place of a smaller last one.
IF N < 10 THEN N = N + 1 ELSE IF P <= SCORES(9) THEN GOTO *SHOW
NAMES$(N - 1) = P$
SCORES(N - 1) = P
FOR I = N - 1 TO 1 STEP -1
  IF SCORES(I) <= SCORES(I - 1) THEN EXIT FOR
  SWAP NAMES$(I), NAMES$(I - 1)
  SWAP SCORES(I), SCORES(I - 1)
NEXT I
OPEN "SCORES.DAT" FOR OUTPUT AS #1
FOR I = 0 TO N - 1
  PRINT #1, CHR$(34); NAMES$(I); CHR$(34); ","; SCORES(I)
NEXT I
CLOSE #1
*SHOW
PRINT : PRINT "HIGH SCORES"
FOR I = 1 TO N
  PRINT I; ". "; NAMES$(I - 1), SCORES(I - 1)
NEXT I
END

' The first run finds no table.
*NOFILE
RESUME *PLAYER
