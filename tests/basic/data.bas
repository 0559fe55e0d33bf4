' DATA with numbers and strings, READ and RESTORE to a line and a label
DIM W$(3)
FOR I = 0 TO 3
  READ W$(I), N
  PRINT W$(I); "="; N
NEXT I
READ A$, B$, C
PRINT "["; A$; "] ["; B$; "]"; C
RESTORE *SECOND
READ A$
PRINT "again: "; A$
RESTORE
READ A$
PRINT "from the start: "; A$
DATA one, 1, two, 2.5
DATA "three, quoted", -3, four , 1E3
*SECOND
DATA "  padded  ", unquoted text, -0.25
