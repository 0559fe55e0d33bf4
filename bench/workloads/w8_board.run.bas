' W8: Conway's life on an 80 x 25 board of integers (with a border of dead
' cells), seeded with RND after RANDOMIZE; N generations. Prints the last
' population and the sum of the populations. N is the last argument.
DEFINT A-Z
DIM B(81, 26), C(81, 26)
N = VAL(ARGV$(ARGC - 1))
RANDOMIZE 7
FOR Y = 1 TO 25
  FOR X = 1 TO 80
    IF RND < .35 THEN B(X, Y) = 1
  NEXT X
NEXT Y
T! = 0
FOR G = 1 TO N
  FOR Y = 1 TO 25
    FOR X = 1 TO 80
      K = B(X - 1, Y - 1) + B(X, Y - 1) + B(X + 1, Y - 1) + B(X - 1, Y) + B(X + 1, Y) + B(X - 1, Y + 1) + B(X, Y + 1) + B(X + 1, Y + 1)
      IF K = 3 THEN
        C(X, Y) = 1
      ELSEIF K = 2 THEN
        C(X, Y) = B(X, Y)
      ELSE
        C(X, Y) = 0
      END IF
    NEXT X
  NEXT Y
  P = 0
  FOR Y = 1 TO 25
    FOR X = 1 TO 80
      B(X, Y) = C(X, Y)
      P = P + C(X, Y)
    NEXT X
  NEXT Y
  T! = T! + P
NEXT G
PRINT P; " "; T!
END
