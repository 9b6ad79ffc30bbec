#!/usr/bin/env bash
# Builds an empty Config.db from config/Config.sql: make_config_db.sh <path of the new database>
# The database holds user passwords, so only its owner may read it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
db=${1:?usage: make_config_db.sh <path of the new database>}
if [ -e "$db" ]; then
  echo "$db exists; not overwritten" >&2
  exit 1
fi
umask 077
sqlite3 -bail "$db" < "$root/config/Config.sql" >/dev/null
chmod 600 "$db"
