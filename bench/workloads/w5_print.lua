-- W5: n lines of i * 1.5 and "ABC"
local n = tonumber(arg[1])
for i = 1, n do
  io.write(i * 1.5, "ABC\n")
end
