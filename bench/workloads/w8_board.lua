-- W8: Conway's life on an 80 x 25 board with a dead border, seeded from a
-- small LCG (s = s * 75 mod 65537, from 7); n generations
local n = tonumber(arg[1])
local b, c = {}, {}
for y = 0, 26 do
  b[y], c[y] = {}, {}
  for x = 0, 81 do b[y][x], c[y][x] = 0, 0 end
end
local s = 7
for y = 1, 25 do
  for x = 1, 80 do
    s = s * 75 % 65537
    if s % 100 < 35 then b[y][x] = 1 end
  end
end
local p, t = 0, 0
for _ = 1, n do
  for y = 1, 25 do
    local up, row, down, out = b[y - 1], b[y], b[y + 1], c[y]
    for x = 1, 80 do
      local k = up[x - 1] + up[x] + up[x + 1] + row[x - 1] + row[x + 1] + down[x - 1] + down[x] + down[x + 1]
      if k == 3 then
        out[x] = 1
      elseif k == 2 then
        out[x] = row[x]
      else
        out[x] = 0
      end
    end
  end
  p = 0
  for y = 1, 25 do
    local row, from = b[y], c[y]
    for x = 1, 80 do
      row[x] = from[x]
      p = p + from[x]
    end
  end
  t = t + p
end
print(p .. " " .. string.format("%.0f", t))
