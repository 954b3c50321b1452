#!/usr/bin/env bash
# The generated database.rs of the four `init` templates and of the benchmark
# schema, kept here byte for byte. A change to them is a reviewed change.
#
#   tests/golden/golden.sh BRINTDB            compare (the `golden.database_rs` test)
#   tests/golden/golden.sh --update BRINTDB   rewrite them after a change meant to alter the output
#
# `make golden` builds brintdb and runs the second form.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
update=false
if [[ ${1:-} == --update ]]; then
  update=true
  shift
fi
brintdb=$(realpath "${1:?usage: golden.sh [--update] BRINTDB}")

work=$(mktemp -d "${TMPDIR:-/tmp}/brintdb-golden-XXXXXX")
trap 'rm -rf "$work"' EXIT
export BRINTDB_HOME=$work/home

schemas=(
  "blank:$root/templates/schemas/blank.brint"
  "blog:$root/templates/schemas/blog.brint"
  "ecommerce:$root/templates/schemas/ecommerce.brint"
  "todo:$root/templates/schemas/todo.brint"
  "bench:$root/bench/generated_vs_sqlite/bench.brint"
)

status=0
for entry in "${schemas[@]}"; do
  name=${entry%%:*} schema=${entry#*:}
  project=$work/$name
  mkdir -p "$project"
  cp "$schema" "$project/schema.brint"
  # A pinned identity and the defaults otherwise, so nothing of this machine
  # or of the checkout reaches the output.
  printf '[project]\nid = "golden-%s"\nisolated = true\n\n[generate]\ntargets = ["rust"]\n' "$name" \
    >"$project/brintdb.toml"
  (cd "$project" && "$brintdb" --quiet generate rust)
  # Not named .rs, so tools that read sources pass them over.
  golden=$here/$name.database.rs.golden
  if $update; then
    cp "$project/generated/database.rs" "$golden"
  elif ! cmp -s "$project/generated/database.rs" "$golden"; then
    echo "generated database.rs of $name differs from $golden:" >&2
    diff -u "$golden" "$project/generated/database.rs" | head -40 >&2 || true
    status=1
  fi
done
if ((status != 0)); then
  echo "If the change is meant, rewrite the golden files with: make golden" >&2
fi
exit $status
