' Every control structure, nested, without line numbers.
DEFINT I-K
FOR I = 1 TO 3
  FOR J = 1 TO 3
    IF J > I THEN EXIT FOR
    PRINT I * 10 + J;
  NEXT J
  PRINT
NEXT I
PRINT "after the loops: I ="; I; " J ="; J

' ELSEIF chains inside a loop
FOR K = 0 TO 4
  IF K = 0 THEN
    PRINT "zero"
  ELSEIF K = 1 THEN
    PRINT "one"
  ELSEIF K = 2 OR K = 3 THEN
    IF K = 2 THEN PRINT "two" ELSE PRINT "three"
  ELSE
    PRINT "many"
  END IF
NEXT

' WHILE and DO in each form
N = 0
WHILE N < 3
  N = N + 1
  GOSUB *SHOW
WEND
DO WHILE N > 0
  N = N - 1
LOOP
PRINT "do while:"; N
DO
  N = N + 2
LOOP UNTIL N >= 5
PRINT "loop until:"; N
DO UNTIL N = 0
  N = N - 1
  IF N = 2 THEN EXIT DO
LOOP
PRINT "exit do:"; N
DO
  N = N + 1
LOOP WHILE N < 4
PRINT "loop while:"; N

' SELECT CASE: numbers, several values, strings, nested, no CASE ELSE
FOR I = 1 TO 5
  SELECT CASE I
  CASE 1
    PRINT "I is one"
  CASE 2, 3
    SELECT CASE I * 2
    CASE 4: PRINT "I is two"
    CASE ELSE: PRINT "I is three"
    END SELECT
  CASE ELSE
    PRINT "I is"; I
  END SELECT
NEXT I
W$ = "pear"
SELECT CASE W$
CASE "apple": PRINT "an apple"
CASE "pear", "plum": PRINT "a pear or a plum"
END SELECT
SELECT CASE W$
CASE "kiwi": PRINT "never"
END SELECT
PRINT "no case matched"

' CASE IS and ranges, among values and around a nested selection
FOR I = -1 TO 7
  SELECT CASE I * 2
  CASE IS < 0: PRINT "negative";
  CASE 0, 4 TO 6: PRINT "zero or four to six";
  CASE IS > 10
    SELECT CASE I
    CASE 6: PRINT "six";
    CASE ELSE: PRINT "seven";
    END SELECT
  END SELECT
  PRINT I
NEXT I
SELECT CASE W$
CASE IS = "apple": PRINT "an apple"
CASE IS <> "plum": PRINT "not a plum"
END SELECT

' A one-line IF with a loop inside it, and nested one-line IFs
IF N = 4 THEN FOR I = 1 TO 3: PRINT I;: NEXT: PRINT
IF N = 4 THEN IF I = 9 THEN PRINT "no" ELSE PRINT "inner else" ELSE PRINT "outer else"
IF N <> 4 THEN PRINT "no" ELSE IF I = 4 THEN PRINT "else if"
GOSUB *COUNTDOWN
END

*SHOW
PRINT "while:"; N
RETURN

*COUNTDOWN
FOR I = 3 TO 1 STEP -1
  GOSUB *TICK
NEXT I
RETURN

*TICK
PRINT "tick"; I
RETURN
