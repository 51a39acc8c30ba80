#!/usr/bin/env bash
# The gallery page in headless Chromium: it loads without console messages,
# every image has loaded, and no table overflows its card at 700 px (nor at
# 1400 px). The check first makes sure it catches a page with a missing
# plot and a table too wide for its card.
#   ML_GALLERY_BUILD (default build/default) is the build whose memlab draws the page.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ML_GALLERY_BUILD:-build/default}
scratch=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
[ -n "${ML_GALLERY_KEEP:-}" ] && trap - EXIT && echo "scratch: $scratch"

[ -f "$build/build.ninja" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target memlab ml_plugins >/dev/null
"$build/bin/memlab" gallery --out "$scratch/page" >"$scratch/gallery.log" || { cat "$scratch/gallery.log"; exit 1; }
cp tests/gallery/check.html "$scratch/page/check.html"
# The planted faults: one plot missing, one table wider than any card, a script error.
cp -r "$scratch/page" "$scratch/broken"
rm "$scratch/broken/$(cd "$scratch/broken" && ls ./*.svg | head -1)"
sed -i '0,/<table class="params">/s//<table class="params" style="width:1500px;max-width:none">/' "$scratch/broken/index.html"
sed -i 's|</body>|<script>no_such_function();</script></body>|' "$scratch/broken/index.html" # a console error

# Same-origin pages for the check's frames: a local server of the scratch folder.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$scratch" >"$scratch/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q "port" "$scratch/server.log" && break; sleep 0.1; done
port=$(grep -oE 'port [0-9]+' "$scratch/server.log" | head -1 | cut -d' ' -f2)
[ -n "$port" ] || { echo "FAIL gallery: the local web server did not start"; cat "$scratch/server.log"; exit 1; }

browse() { # folder -> DOM on stdout, console messages in $scratch/<folder>.console
  local flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$scratch/profile-$1" --window-size=1500,1000
    --virtual-time-budget=20000 --enable-logging=stderr --v=0 --dump-dom)
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  timeout 120 chromium "${flags[@]}" "http://127.0.0.1:$port/$1/check.html" 2>"$scratch/$1.stderr"
  grep -a 'CONSOLE' "$scratch/$1.stderr" >"$scratch/$1.console" || true
}

failed=0
broken=$(browse broken)
if ! grep -q 'GALLERY-CHECK FAIL' <<<"$broken" || ! grep -q 'image not loaded' <<<"$broken" ||
    ! grep -q 'table overflows its card at 700 px' <<<"$broken" || ! [ -s "$scratch/broken.console" ]; then
  echo "FAIL gallery: the check did not catch the planted faults (missing plot, wide table, script error):"
  grep -A20 'id="result"' <<<"$broken" | head -20
  failed=1
fi
cp "$scratch/server.log" "$scratch/server.log.before"
page=$(browse page)
# Requests of the page that failed (a missing plot or link target) are console errors too.
if diff "$scratch/server.log.before" "$scratch/server.log" | grep -E '^> .*"GET /page/[^ ]* HTTP/[0-9.]+" [45][0-9][0-9]'; then
  echo "FAIL gallery: requests of the page failed (above)"
  failed=1
fi
result=$(sed -n '/id="result"/,/<\/pre>/p' <<<"$page" | sed 's/<[^>]*>//g')
if ! grep -q 'GALLERY-CHECK OK' <<<"$result"; then
  echo "FAIL gallery: ${result:-no result (the check page did not run)}"
  failed=1
fi
if [ -s "$scratch/page.console" ]; then
  echo "FAIL gallery: console messages:"
  cat "$scratch/page.console"
  failed=1
fi
# Every link of the page (CSV files, preset copies, anchors aside) names a file there.
while read -r target; do
  [ -f "$scratch/page/$target" ] || { echo "FAIL gallery: link to $target, which is missing"; failed=1; }
done < <(grep -oE 'href="[^"#][^"]*"' "$scratch/page/index.html" | sed 's/^href="//; s/"$//' | sort -u)
[ $failed -eq 0 ] && echo "gallery: $(grep -o 'images [0-9]*, tables [0-9]*' <<<"$result") at 700 and 1400 px, no console message, every image loaded, no table overflows"
exit $failed
