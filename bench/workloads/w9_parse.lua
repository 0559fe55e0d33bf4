-- W9: n lines of the form ITEM0042,12.5,3 built with tostring and taken
-- apart with string.find, string.sub and tonumber
local n = tonumber(arg[1])
local c, t = 0, 0
for i = 1, n do
  local l = "ITEM" .. string.sub("000" .. tostring(i % 10000), -4) .. "," .. tostring((i % 200) / 4) .. "," .. tostring(i % 7)
  local p = string.find(l, ",", 1, true)
  local m = string.sub(l, 1, p - 1)
  local r = string.sub(l, p + 1)
  local q = string.find(r, ",", 1, true)
  t = t + tonumber(string.sub(r, 1, q - 1)) * tonumber(string.sub(r, q + 1))
  c = c + tonumber(string.sub(m, 5, 8))
end
print(string.format("%.0f %.0f", c, t))
