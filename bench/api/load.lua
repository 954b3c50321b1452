-- POSTs the rows 1..BENCH_ROWS of the benchmark table over one connection
-- (run it with -t1 -c1), then stops.
local rows = tonumber(os.getenv("BENCH_ROWS"))
local next_row = 1

function request()
  local i = next_row
  local body = string.format('{"name": "row %d", "idx": %d, "plain": %d}', i, i % 100, i % 100)
  return wrk.format("POST", "/api/x", {["content-type"] = "application/json"}, body)
end

function response(status, headers, body)
  next_row = next_row + 1
  if next_row > rows then
    wrk.thread:stop()
  end
end
