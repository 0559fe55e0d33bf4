' Japanese text: literals, DATA, file names and a SELECT on strings
A$ = "こんにちは、世界"
PRINT A$; LEN(A$); KLEN(A$)
READ F$
OPEN F$ FOR OUTPUT AS #1
PRINT #1, "メモ"
CLOSE #1
OPEN "メモ.TXT" FOR INPUT AS #1
LINE INPUT #1, M$
CLOSE #1
SELECT CASE M$
CASE "メモ": PRINT "読めました: "; M$
CASE ELSE: PRINT "no"
END SELECT
PRINT "ｶﾀｶﾅ"; LEN("ｶﾀｶﾅ")
DATA メモ.TXT
