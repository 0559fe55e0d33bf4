' W9: N lines of the form ITEM0042,12.5,3 built with STR$ and taken apart
' with INSTR, MID$, LEFT$ and VAL. Prints the sum of the item numbers and
' the total of price times quantity. N is the last argument.
DIM L$*40, R$*40, M$*16
N = VAL(ARGV$(ARGC - 1))
C = 0
T = 0
FOR I = 1 TO N
  L$ = "ITEM" + RIGHT$("000" + STR$(I MOD 10000), 4) + "," + STR$((I MOD 200) / 4) + "," + STR$(I MOD 7)
  P = INSTR(L$, ",")
  M$ = LEFT$(L$, P - 1)
  R$ = MID$(L$, P + 1, LEN(L$) - P)
  Q = INSTR(R$, ",")
  T = T + VAL(LEFT$(R$, Q - 1)) * VAL(MID$(R$, Q + 1, LEN(R$) - Q))
  C = C + VAL(MID$(M$, 5, 4))
NEXT I
PRINT C; " "; T
END
