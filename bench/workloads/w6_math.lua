-- W6: s = s + sin(i) * sqrt(i) + floor(i / 3) for i = 1 to n
local n = tonumber(arg[1])
local sin, sqrt, floor = math.sin, math.sqrt, math.floor
local s = 0.0
for i = 1, n do
  s = s + sin(i) * sqrt(i) + floor(i / 3)
end
print(string.format("%.0f", s))
