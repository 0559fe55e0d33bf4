' A times-table quiz: five questions from the table of 7, each on its own
' row, answered with INPUT; right answers in green, wrong ones in red with
' the right product. Run it with `scripts/example quiz`.
DEFINT Q, R
DIM N$*16
CLS
COLOR 33
LOCATE 30, 0
PRINT "TIMES-TABLE QUIZ"
COLOR 0
LOCATE 0, 2
INPUT "Your name: ", N$
R = 0
FOR Q = 1 TO 5
  LOCATE 4, Q + 3
  PRINT Q + 2; " x 7 = ";
  INPUT "", A
  IF A = (Q + 2) * 7 THEN
    COLOR 32
    LOCATE 20, Q + 3
    PRINT "right"
    R = R + 1
  ELSE
    COLOR 31
    LOCATE 20, Q + 3
    PRINT "wrong, it is "; (Q + 2) * 7
  END IF
  COLOR 0
NEXT Q
LOCATE 0, 10
PRINT N$; ", you got "; R; " of 5 right."
END
