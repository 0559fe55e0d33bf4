' The keyboard: INPUT with and without prompts, LINE INPUT
INPUT "Your name"; N$
INPUT "Age: ", A
INPUT B
LINE INPUT "A line: "; L$
LINE INPUT M$
PRINT "name="; N$; " age="; A; " b="; B; " line=["; L$; "] m=["; M$; "]"
