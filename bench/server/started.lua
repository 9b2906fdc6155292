-- For the wrk scripts: wrk runs each thread's init() in turn, and each thread starts sending as
-- soon as its own init() is done, while the next ones are still reading their requests; wrk's
-- clock starts only once the last is done. Answers that came before that would be counted over
-- wrk's duration and make its rates come out high (by a fifth and more when init() reads many
-- requests), so a script counts answers only once every thread is ready. Each thread says so
-- with a file in VELMORA_BENCH_DIR (which a benchmark can watch too: ready-ID), and the benchmark
-- removes those files before each run.
local M = {}
local dir = os.getenv("VELMORA_BENCH_DIR")
local threads = tonumber(os.getenv("VELMORA_BENCH_WRK_THREADS") or "1")
local counting = false

-- At the end of a thread's init().
function M.ready(id)
  local f = io.open(dir .. "/ready-" .. id, "w")
  if f then f:close() end
end

-- True once every thread has said it is ready (and from then on without looking again).
function M.counting()
  if counting then return true end
  for i = 0, threads - 1 do
    local f = io.open(dir .. "/ready-" .. i, "r")
    if not f then return false end
    f:close()
  end
  counting = true
  return true
end

return M
