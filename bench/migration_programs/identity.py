import json, sys
for line in sys.stdin:
    sys.stdout.write(json.dumps(json.loads(line)["row"]) + "\n")
    sys.stdout.flush()
