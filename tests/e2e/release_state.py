#!/usr/bin/python3
"""Reads a helm release secret (kubectl's JSON) on standard input and writes it back with the
release in the state given as the argument, as helm would have left it had it stopped there
("pending-install" for an install cut short)."""
import base64
import gzip
import json
import sys

state = sys.argv[1]
secret = json.load(sys.stdin)
stored = base64.b64decode(base64.b64decode(secret["data"]["release"]))
release = json.loads(gzip.decompress(stored) if stored[:2] == b"\x1f\x8b" else stored)
release["info"]["status"] = state
packed = base64.b64encode(gzip.compress(json.dumps(release).encode()))
secret["data"]["release"] = base64.b64encode(packed).decode()
secret["metadata"]["labels"]["status"] = state
json.dump(secret, sys.stdout)
