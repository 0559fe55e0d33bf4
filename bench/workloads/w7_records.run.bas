' W7: N records (a name from STR$ and a score) written with PRINT #, read
' back field by field with INPUT # and summed, then the whole file read
' again line by line with LINE INPUT #. N is the last argument.
DIM R$*16, L$*64
N = VAL(ARGV$(ARGC - 1))
OPEN "W7.DAT" FOR OUTPUT AS #1
FOR I = 1 TO N
  PRINT #1, "N"; STR$(I); ","; I MOD 100
NEXT I
CLOSE #1
OPEN "W7.DAT" FOR INPUT AS #1
S = 0
FOR I = 1 TO N
  INPUT #1, R$, V
  S = S + V
NEXT I
CLOSE #1
OPEN "W7.DAT" FOR INPUT AS #1
C = 0
B = 0
WHILE EOF(1) = 0
  LINE INPUT #1, L$
  IF LEN(L$) > 0 THEN C = C + 1
  B = B + LEN(L$)
WEND
CLOSE #1
PRINT S; " "; C; " "; B
END
