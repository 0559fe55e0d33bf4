-- W1: s = s + i*0.5 - (i % 7) for i = 1 to n
local n = tonumber(arg[1])
local s = 0.0
for i = 1, n do
  s = s + i * 0.5 - (i % 7)
end
print(s)
