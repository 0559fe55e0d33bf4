-- W2: the 8190-flag sieve on an array of numbers, n passes
local n = tonumber(arg[1])
local flags = {}
local count, total = 0, 0
for iter = 1, n do
  count = 0
  for i = 0, 8190 do flags[i] = 1 end
  for i = 0, 8190 do
    if flags[i] ~= 0 then
      local p = i + i + 3
      local k = i + p
      while k <= 8190 do
        flags[k] = 0
        k = k + p
      end
      count = count + 1
    end
  end
  total = total + count
end
print(count, total)
