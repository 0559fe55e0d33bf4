-- W3: string functions on a 40-character window, n times
local n = tonumber(arg[1])
local a = "........................................"
local c, l = 0, 0
for i = 1, n do
  a = string.sub(a .. string.char(65 + i % 26), -40)
  if string.find(a, "XYZ", 1, true) then c = c + 1 end
  l = l + #a + string.byte(string.sub(a, 5, 5))
end
print(c .. " " .. string.format("%.0f", l))
