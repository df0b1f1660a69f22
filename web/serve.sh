#!/usr/bin/env bash
# Serves the built page on 127.0.0.1 and says where: python3's http.server, on PORT
# (default 8000, or the next free one after it), until Ctrl-C.
#   bash web/serve.sh SITE [PORT]
set -euo pipefail
site=$1
want=${2:-}
if [ ! -f "$site/index.html" ]; then
  echo "serve: no page in $site (make web builds it)" >&2
  exit 1
fi
port=$(python3 - "$want" <<'PY'
import socket, sys
want = sys.argv[1]
for port in ([int(want)] if want else range(8000, 8100)):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
)
if [ -z "$port" ]; then
  echo "serve: port ${want:-8000 to 8099} is taken" >&2
  exit 1
fi
echo "tapescan's page: http://127.0.0.1:$port/  (Ctrl-C stops the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"
