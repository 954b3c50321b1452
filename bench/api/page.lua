-- The filtered, sorted page: a third of the rows match; 20 rows at a random
-- offset below 1,000.
function request()
  local offset = 20 * math.random(0, 49)
  return wrk.format("GET", "/api/x?status=Active&sort=score&order=desc&limit=20&offset=" .. offset)
end
