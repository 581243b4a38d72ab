#!/usr/bin/env bash
# The tool's main job as a demo on an embedded database: installs what is
# missing, builds, makes a fresh SQLite database and an ODBC data source of the
# demo's own (the user's ODBC files are never touched), packs demo/script.ini
# and demo/script.sql into a distributable and runs it: in its window when a
# display is available, else on the console. Then shows what the table holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
# DBUPDATE_DEMO_BUILD: a release build folder to use instead of build/.
build=${DBUPDATE_DEMO_BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target dbupdate dbupdate-pack

demo=$root/out/demo
mkdir -p "$demo/tmp"
rm -f "$demo/demo.db" "$demo/dbupdate-demo"

# The demo's own ODBC configuration: a driver and one data source.
driver=$(find /usr/lib -name libsqlite3odbc.so -print -quit)
cat > "$demo/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite3 ODBC driver
Driver=$driver
INI
cat > "$demo/odbc.ini" <<INI
[dbupdate-demo]
Driver=SQLite3
Database=$demo/demo.db
INI
export ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini

"$build/dbupdate-pack" --out "$demo/dbupdate-demo" \
  "$root/demo/script.ini" "$root/demo/script.sql"
echo "--- the batches of the demo payload"
"$build/dbupdate-pack" --list "$demo/dbupdate-demo"

echo "--- running $demo/dbupdate-demo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "(the window shows the run; press Close when it has finished)"
fi
TMPDIR=$demo/tmp "$demo/dbupdate-demo"

echo "--- what the demo table holds now"
sqlite3 -header -column "$demo/demo.db" "SELECT * FROM inventory ORDER BY id"
