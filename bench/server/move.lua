-- wrk script: legal "makeMovement" requests, each with its player's bearer token. Every wrk
-- thread plays its own share of the seeded games turn after turn across all of them, so a
-- game's next move is sent long after its previous one has been answered. Once a thread has
-- played all its moves it starts over, and the repeats are refused; the summary counts the
-- moves recorded and those refused, so that a move sent out of turn shows. Reads
-- VELMORA_BENCH_DIR/moves.txt and VELMORA_BENCH_WRK_THREADS.
--
-- wrk calls request() once on its first thread before sending anything, only to look at a
-- request; that look is given its own copy of the first move, or that thread would skip the
-- move and have the rest of that game refused.
local started = dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "started.lua")
local threads = {}
local requests = {}
local index = 0
recorded = 0
refused = 0

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  local lines = {}
  for line in io.lines(os.getenv("VELMORA_BENCH_DIR") .. "/moves.txt") do
    lines[#lines + 1] = line
  end
  local perTurn = #lines / 9
  local count = tonumber(os.getenv("VELMORA_BENCH_WRK_THREADS"))
  for k, line in ipairs(lines) do
    if ((k - 1) % perTurn) % count == id then
      local token, path = line:match("^(%S+) (%S+)$")
      requests[#requests + 1] = wrk.format("GET", path, { Authorization = "Bearer " .. token })
    end
  end
  looked = id ~= 0
  started.ready(id)
end

function request()
  if not looked then
    looked = true
    return requests[index % #requests + 1]
  end
  index = index % #requests + 1
  return requests[index]
end

function response(status, headers, body)
  if not started.counting() then return end
  if status == 200 and not body:find("error_message", 1, true) then
    recorded = recorded + 1
  else
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  local ok, no = 0, 0
  for _, thread in ipairs(threads) do
    ok = ok + thread:get("recorded")
    no = no + thread:get("refused")
  end
  io.write(string.format("moves recorded: %d, refused: %d\n", ok, no))
end
