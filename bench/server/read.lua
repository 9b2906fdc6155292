-- wrk script: "getGameData" polls spread over the seeded running games, each connection
-- walking the list from its own starting point. Reads VELMORA_BENCH_DIR/reads.txt.
local requests = {}
local index = 0

function init(args)
  for line in io.lines(os.getenv("VELMORA_BENCH_DIR") .. "/reads.txt") do
    requests[#requests + 1] = wrk.format("GET", line)
  end
  index = math.random(#requests)
end

function request()
  index = index % #requests + 1
  return requests[index]
end
