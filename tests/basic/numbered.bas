10 REM A numbered program: jumps, arrays, operators, functions
20 DIM A(3), N$(2)*8, G%(2, 2)
30 FOR I = 0 TO 3: A(I) = I * I: NEXT I
40 PRINT A(0); A(1); A(2); A(3)
50 B(10) = 7: PRINT "implicit bound:"; B(10)
60 FOR I = 0 TO 2: FOR J = 0 TO 2
70 G%(I, J) = I * 3 + J
80 NEXT J, I
90 PRINT "G%(2,1) ="; G%(2, 1)
100 N$(1) = "truncated to eight"
110 PRINT "["; N$(1); "]"
120 X = 7: ON X - 5 GOTO 130, 140
130 PRINT "not here": END
140 PRINT "ON GOTO went to 140"
150 FOR K = 1 TO 3: ON K GOSUB 400, 410, 420: NEXT K
160 IF X > 5 THEN 180
170 PRINT "not here either"
180 PRINT "precedence:"; 2 + 3 * 4; -2 ^ 2; (2 + 3) * 4; 2 ^ 3 ^ 2; 10 - 4 - 3
190 PRINT "mod:"; 17 MOD 5; -7 MOD 3; " idiv:"; 17 \ 5; -7 \ 2
200 PRINT "logic:"; (1 < 2) AND (3 < 4); 6 AND 3; 6 OR 3; 6 XOR 3; NOT 0; NOT 5
210 DEFINT Z
220 Z = 32767: PRINT "integer:"; Z; Z \ 2
230 S$ = "Hello, World"
240 PRINT LEFT$(S$, 5); "|"; RIGHT$(S$, 5); "|"; MID$(S$, 8, 5); "|"; LEN(S$); INSTR(S$, "World")
245 L$ = STRING$(255, "x"): PRINT MID$(S$, 8); "|"; MID$(S$, 1); "|"; MID$(S$, 12); "|"; MID$(S$, 13); "|"; LEN(MID$(L$, 1)); LEN(MID$(L$, 255))
247 PRINT STRING$(5, 42); STRING$(3, "ab")
248 PRINT INSTR(1, "abcabc", "bc"); INSTR(3, "abcabc", "bc"); INSTR(6, "abcabc", "bc"); INSTR(9, "abc", "c")
250 PRINT CHR$(65); ASC("a"); VAL("12.5") + 1; STR$(3) + "!"; HEX$(255); " "; OCT$(8)
260 PRINT INT(-2.5); FIX(-2.5); ABS(-3); SGN(-9); SQR(16); &H10; &O10; &B11
270 IF S$ = "Hello, World" AND LEN(S$) <> 0 THEN PRINT "strings compare"
280 PRINT "a", "b"; "c",
290 PRINT "d"
300 SWAP A(1), A(3): PRINT A(1); A(3)
310 END
400 PRINT "sub 400": RETURN
410 PRINT "sub 410": RETURN
420 PRINT "sub 420": RETURN
