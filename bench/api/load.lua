-- POSTs the rows 1..BENCH_ROWS over one connection (run it with -t1 -c1),
-- so that row n gets id n on both servers, then stops.
dofile(os.getenv("BENCH_LUA") .. "/rows.lua")
local rows = tonumber(os.getenv("BENCH_ROWS"))
local next_row = 1

function request()
  return wrk.format("POST", "/api/x", {["content-type"] = "application/json"}, row_body(next_row))
end

function response(status, headers, body)
  if status ~= 201 then
    io.stderr:write("load: row " .. next_row .. " answered " .. status .. "\n")
    os.exit(1)
  end
  next_row = next_row + 1
  if next_row > rows then
    wrk.thread:stop()
  end
end
