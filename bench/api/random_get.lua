-- GET /api/x/{id} for a random id of the loaded rows.
local rows = tonumber(os.getenv("BENCH_ROWS"))
function request()
  return wrk.format("GET", "/api/x/" .. math.random(1, rows))
end
