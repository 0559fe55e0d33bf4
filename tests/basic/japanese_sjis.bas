' Japanese text: literals, DATA, file names and a SELECT on strings
A$ = "Ç±ÇÒÇ…ÇøÇÕÅAê¢äE"
PRINT A$; LEN(A$); KLEN(A$)
READ F$
OPEN F$ FOR OUTPUT AS #1
PRINT #1, "ÉÅÉÇ"
CLOSE #1
OPEN "ÉÅÉÇ.TXT" FOR INPUT AS #1
LINE INPUT #1, M$
CLOSE #1
SELECT CASE M$
CASE "ÉÅÉÇ": PRINT "ì«ÇﬂÇ‹ÇµÇΩ: "; M$
CASE ELSE: PRINT "no"
END SELECT
PRINT "∂¿∂≈"; LEN("∂¿∂≈")
DATA ÉÅÉÇ.TXT
