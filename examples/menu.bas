' A full-screen menu in Japanese: the cursor hidden, the title and the
' hints in colour, the chosen item in reverse video. The arrow keys move
' the choice (read with INKEY$, which does not wait), Enter takes it;
' the last item ends the program. Run it with `scripts/example menu`; from
' a pipe it gets its keys from examples/menu.keys (Up is byte 11, Down
' byte 10, Enter byte 13).
DEFINT S, I
DIM K$*2, M$(3)*16
M$(0) = " ファイルを開く "
M$(1) = " 設定           "
M$(2) = " ヘルプ         "
M$(3) = " 終了           "
CURSOR OFF
CLS
COLOR 33: LOCATE 32, 2: PRINT "メインメニュー";
COLOR 36: LOCATE 24, 14: PRINT "↑↓で選択　Enterで決定";
COLOR 0
S = 0
*DRAW
FOR I = 0 TO 3
  LOCATE 32, 5 + I * 2
  IF I = S THEN COLOR 47
  PRINT M$(I);
  COLOR 0
NEXT I
*KEY
K$ = INKEY$
IF K$ = "" THEN GOTO *KEY
IF K$ = CHR$(11) THEN S = (S + 3) MOD 4: GOTO *DRAW
IF K$ = CHR$(10) THEN S = (S + 1) MOD 4: GOTO *DRAW
IF K$ <> CHR$(13) THEN GOTO *KEY
IF S = 3 THEN
  CLS
  CURSOR ON
  PRINT "さようなら"
  END
END IF
LOCATE 24, 17: COLOR 32
PRINT "「"; M$(S); "」を選びました";
COLOR 0
GOTO *KEY
