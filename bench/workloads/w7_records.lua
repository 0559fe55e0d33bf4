-- W7: n records written to a file, read back field by field and summed,
-- then the whole file read again line by line
local n = tonumber(arg[1])
local f = assert(io.open("W7.DAT", "wb"))
for i = 1, n do
  f:write("N", tostring(i), ",", tostring(i % 100), "\r\n")
end
f:close()
f = assert(io.open("W7.DAT", "rb"))
local s = 0
for _ = 1, n do
  local line = f:read("l")
  local comma = string.find(line, ",", 1, true)
  local _name = string.sub(line, 1, comma - 1)
  s = s + tonumber(string.sub(line, comma + 1, -2))
end
f:close()
f = assert(io.open("W7.DAT", "rb"))
local c, b = 0, 0
for line in f:lines() do
  line = string.gsub(line, "\r$", "")
  if #line > 0 then c = c + 1 end
  b = b + #line
end
f:close()
print(string.format("%.0f %d %d", s, c, b))
