-- The benchmark's rows, the same for both servers: row n has id n when the
-- rows are created in order from 1; scores repeat about twice, so a page
-- meets ties.
local statuses = {"Active", "Idle", "Closed"}

function row_body(n, score)
  return string.format(
    '{"code": "C%011d", "score": %d, "status": "%s", "name": "row %d", "idx": %d, "plain": %d}',
    n, score or (n * 7919) % 50000, statuses[n % 3 + 1], n, n % 100, n % 100)
end
