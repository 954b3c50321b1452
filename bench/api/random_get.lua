-- GET /api/x/{id} for a random id of the rows no write of the run deletes.
local rows = tonumber(os.getenv("BENCH_ROWS"))
function request()
  return wrk.format("GET", "/api/x/" .. math.random(1, math.floor(rows / 2)))
end
