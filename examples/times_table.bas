' A multiplication table: two nested counted loops, a subroutine that
' prints one cell right-aligned in four columns, and a total at the end.
DEFINT R, C, P
PRINT "    |";
FOR C = 1 TO 9
  P = C: GOSUB *CELL
NEXT C
PRINT : PRINT "----+"; STRING$(36, "-")
FOR R = 1 TO 9
  P = R: GOSUB *CELL
  PRINT "|";
  FOR C = 1 TO 9
    P = R * C
    T = T + P
    GOSUB *CELL
  NEXT C
  PRINT
NEXT R
PRINT "sum of all cells: "; T
END

' Prints P right-aligned in a field of four.
*CELL
CELL$ = "    " + STR$(P)
PRINT RIGHT$(CELL$, 4);
RETURN
