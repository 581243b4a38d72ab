#!/usr/bin/env bash
# Builds the Windows programs and their tests with mingw-w64, checks the
# programs' import tables, and runs the tests under Wine on a virtual display,
# in a fresh Wine prefix that is removed again at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup_windows.sh

jobs=$(nproc)
out=${DBUPDATE_WINDOWS_BUILD:-$root/build-test/windows}
start=$(date +%s)

work=$(mktemp -d)
xvfb_pid=""
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or HTML engine to install into the new prefix, and no debugger to
# wait on a crash: the crashed test fails at once.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
pg_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  # Immediate shutdown: the server's own processes end at once.
  [ -n "$pg_pid" ] && kill -QUIT "$pg_pid" 2>/dev/null && wait "$pg_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The servers below are children of this script that the kernel kills when it
# ends, however it ends, even where the cleanup above does not run. Commands,
# not functions: started with & they are then the child itself, not a subshell.
dies_with_script=(setpriv --pdeathsig KILL --)
as_postgres=(setpriv --reuid=postgres --regid=postgres --init-groups --pdeathsig KILL --)

# A display of our own: Xvfb picks a free number and writes it once ready.
exec {display_fd}<> <(:)
"${dies_with_script[@]}" Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$display_fd" display_number
exec {display_fd}>&-
export DISPLAY=":$display_number"

echo "=== Wine prefix ($(( $(date +%s) - start )) s) ==="
wineboot -i >"$work/wineboot.log" 2>&1
# Without a window manager Wine would wait for one whenever a window closes.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
wineserver -w
ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

echo "=== PostgreSQL ($(( $(date +%s) - start )) s) ==="
# A throw-away cluster run by the postgres user in the foreground, reached
# through a unix socket in a folder of its own (no TCP port to share with
# anyone else on the machine), with a login whose password is the build's
# fallback stored password: the tool's first attempt is refused and its second
# accepted.
pgbin=/usr/lib/postgresql/15/bin
pgdir=$work/postgres
pgport=5432  # names the socket file in $pgdir only
mkdir -p "$pgdir"
echo admin-password > "$pgdir/password"
chown -R postgres "$pgdir"
chmod 755 "$work"
"${as_postgres[@]}" "$pgbin/initdb" -D "$pgdir/data" -U dbupdate_admin \
  --pwfile="$pgdir/password" --auth=scram-sha-256 -E UTF8 >"$work/initdb.log" 2>&1
"${as_postgres[@]}" "$pgbin/postgres" -D "$pgdir/data" -p "$pgport" -k "$pgdir" \
  -c listen_addresses= >"$pgdir/server.log" 2>&1 &
pg_pid=$!
for _ in $(seq 600); do
  "$pgbin/pg_isready" -q -h "$pgdir" -p "$pgport" && break
  kill -0 "$pg_pid" 2>/dev/null || { cat "$pgdir/server.log"; exit 1; }
  sleep 0.1
done
PGPASSWORD=admin-password psql -q -h "$pgdir" -p "$pgport" -U dbupdate_admin -d postgres \
  -c "CREATE DATABASE dbupdate_windows" \
  -c "CREATE ROLE dbupdate_windows_fallback LOGIN PASSWORD 'demo-fallback-password'" >/dev/null

# Under Wine, the programs' ODBC calls reach the host's driver manager, which
# reads its data sources from these files, not from Wine's registry. The
# PostgreSQL source names the administrator for the tests' own queries; the
# tool always gives its own user and password.
odbc_drivers=/usr/lib/$(gcc -print-multiarch)/odbc
mkdir -p "$work/odbc"
cat > "$work/odbc/odbcinst.ini" <<INI
[SQLite3]
Driver=$odbc_drivers/libsqlite3odbc.so
[PostgreSQL]
Driver=$odbc_drivers/psqlodbca.so
INI
cat > "$work/odbc/odbc.ini" <<INI
[dbupdate_windows_sqlite]
Driver=SQLite3
Database=$work/odbc/test.db
[dbupdate_windows_postgres]
Driver=PostgreSQL
Servername=$pgdir
Port=$pgport
Database=dbupdate_windows
Username=dbupdate_admin
Password=admin-password
INI
export ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/odbc.ini
export DBUPDATE_E2E_SQLITE_SOURCE=dbupdate_windows_sqlite
export DBUPDATE_E2E_POSTGRES_SOURCE=dbupdate_windows_postgres
export DBUPDATE_E2E_POSTGRES_USER=dbupdate_windows_fallback

# A shared temporary folder holding another user's script.sql (read-only) and
# script.ini (writable), which the tool must neither read nor replace. Wine
# shows a file whose Unix owner is not the user running it as someone else's.
# Only root can give a file away; otherwise the test says it was skipped.
foreign=$work/foreign-temp
mkdir -m 1777 "$foreign"
printf 'insert into t values (666)' > "$foreign/script.sql"
printf '[DataBase]\r\nDBName = dbupdate_windows_sqlite\r\nUID = sa\r\nPWD = \r\n' > "$foreign/script.ini"
chmod 444 "$foreign/script.sql"
chmod 666 "$foreign/script.ini"
if chown nobody "$foreign/script.sql" "$foreign/script.ini" 2>/dev/null; then
  export DBUPDATE_E2E_FOREIGN_TMP="Z:${foreign//\//\\}"
fi

echo "=== build ($(( $(date +%s) - start )) s) ==="
cmake -S "$root" -B "$out" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j "$jobs"

echo "=== tests under Wine ($(( $(date +%s) - start )) s) ==="
(cd "$out" && ctest --output-on-failure --timeout 300 -j "$jobs")
echo "=== Windows tests passed in $(( $(date +%s) - start )) s ==="
