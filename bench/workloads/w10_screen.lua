-- W10: the bytes a UTF-8 xterm gets for n frames of a moving pattern of
-- Japanese text in seven colours: a frame counter in the top row, then ten
-- rows of text, each placed and coloured
local n = tonumber(arg[1])
local colour = {[0] = "\27[0;31m", "\27[0;34m", "\27[0;35m", "\27[0;32m", "\27[0;33m", "\27[0;36m", "\27[0m"}
local write = io.write
for f = 1, n do
  write("\27[1;1H\27[0m", "フレーム", f)
  for r = 0, 9 do
    write("\27[", r + 3, ";", (f + r * 7) % 50 + 1, "H", colour[(f + r) % 7], "日本語のテキスト表示")
  end
end
write("\27[0m")
