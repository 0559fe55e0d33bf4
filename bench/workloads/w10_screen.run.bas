' W10: N frames of a moving pattern of Japanese text in seven colours:
' a frame counter in the top row, then ten rows of text, each placed with
' LOCATE and coloured with COLOR. N is the last argument.
N = VAL(ARGV$(ARGC - 1))
FOR F = 1 TO N
  LOCATE 0, 0
  COLOR 0
  PRINT "フレーム"; F;
  FOR R = 0 TO 9
    LOCATE (F + R * 7) MOD 50, R + 2
    COLOR 17 + (F + R) MOD 7
    PRINT "日本語のテキスト表示";
  NEXT R
NEXT F
COLOR 0
END
