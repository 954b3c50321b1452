-- The writes, from every connection (BENCH_WRITE: post, put or delete):
--   post    new rows, numbered from BENCH_BASE on, each thread its own;
--   put     a random row of the first half a new score, its code kept;
--   delete  the rows from BENCH_BASE on, each thread its own, one each.
-- BENCH_THREADS is wrk's -t.
dofile(os.getenv("BENCH_LUA") .. "/rows.lua")
local kind = os.getenv("BENCH_WRITE")
local rows = tonumber(os.getenv("BENCH_ROWS"))
local base = tonumber(os.getenv("BENCH_BASE") or "0")
local threads = tonumber(os.getenv("BENCH_THREADS"))
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("tid", counter - 1)
end

local sent = 0
function request()
  local n = base + tid + threads * sent
  sent = sent + 1
  if kind == "post" then
    return wrk.format("POST", "/api/x", {["content-type"] = "application/json"}, row_body(n))
  elseif kind == "put" then
    local id = math.random(1, math.floor(rows / 2))
    return wrk.format("PUT", "/api/x/" .. id, {["content-type"] = "application/json"}, row_body(id, math.random(0, 49999)))
  else
    return wrk.format("DELETE", "/api/x/" .. n)
  end
end
