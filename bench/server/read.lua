-- wrk script: "getGameData" polls spread over the seeded running games, each connection
-- walking the list from its own starting point. Reads VELMORA_BENCH_DIR/reads.txt. Counts the
-- answers that are not a game's state (another status, or an "error_message") and prints them,
-- so that a benchmark of refusals cannot pass for one of polls.
local started = dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "started.lua")
local threads = {}
local requests = {}
local index = 0
answered = 0
refused = 0

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  for line in io.lines(os.getenv("VELMORA_BENCH_DIR") .. "/reads.txt") do
    requests[#requests + 1] = wrk.format("GET", line)
  end
  index = math.random(#requests)
  started.ready(id)
end

function request()
  index = index % #requests + 1
  return requests[index]
end

function response(status, headers, body)
  if not started.counting() then return end
  if status == 200 and not body:find("error_message", 1, true) then
    answered = answered + 1
  else
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  local ok, no = 0, 0
  for _, thread in ipairs(threads) do
    ok = ok + thread:get("answered")
    no = no + thread:get("refused")
  end
  io.write(string.format("polls answered: %d, refused: %d\n", ok, no))
end
