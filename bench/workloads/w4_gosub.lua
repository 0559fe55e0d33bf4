-- W4: n calls of a function doing x = x + i % 3
local n = tonumber(arg[1])
local x = 0
local function add(i)
  x = x + i % 3
end
for i = 1, n do
  add(i)
end
print(x)
