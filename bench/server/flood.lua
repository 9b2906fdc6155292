-- wrk script: a flood of "logIn" requests, each for a nickname of its own (so that the limit on
-- failed log-ins of one nickname never cuts it short, and every one spends a password hash),
-- with the command name spelled as VELMORA_FLOOD_SPELLING says: "plain", "percent" (every
-- letter percent-encoded) or "json" (every letter a JSON \u escape). All three are the same
-- command once decoded.
local spelling = os.getenv("VELMORA_FLOOD_SPELLING") or "plain"
local counter = 0
local prefix = ""

local function urlencode(text)
  return (text:gsub("[^A-Za-z0-9%-_%.~]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function name()
  if spelling == "json" then
    return urlencode((("logIn"):gsub(".", function(c) return string.format("\\u%04x", c:byte()) end)))
  elseif spelling == "percent" then
    return (("logIn"):gsub(".", function(c) return string.format("%%%02X", c:byte()) end))
  end
  return "logIn"
end

function init(args)
  prefix = tostring(math.random(100000, 999999))
end

function request()
  counter = counter + 1
  local nickname = "f" .. prefix .. "x" .. counter
  local tail = '","parameters":{"nickname":"' .. nickname .. '","pass":"0123456789abcdef0123456789abcdef"}}'
  local target = "/QuorvixServer/hola.data?params=" .. urlencode('{"command":"') .. name() .. urlencode(tail)
  return wrk.format("GET", target)
end
