#!/usr/bin/env bash
# The steps of the desktop smoke test; tests/desktop/run starts it inside Xvfb and a D-Bus session.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
kavrel=$build/kavrel
xprobe=$build/kavrel-xprobe

work=$(mktemp -d /tmp/kavrel-desktop.XXXXXX)
. "$here/env.sh"
# The smoke test draws without compositing. (The WebKitGTK suite keeps WebKit's own renderer: in
# this mode WebDriver's screenshot waits for a presentation update that never comes after the first.)
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1

log=$work/kavrel.log
pid=""
server=""
cleanup() {
  local rc=$?
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  if [ $rc -ne 0 ]; then
    echo "--- program output" >&2
    grep -v '^dbus-daemon' "$log" >&2 || true
    echo "--- kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

step() { echo "desktop: $*"; }
die() {
  echo "desktop smoke test FAILED: $*" >&2
  [ -n "${win:-}" ] && echo "window title: $(title)" >&2
  exit 1
}

# wait_for SECONDS DESCRIPTION COMMAND...: retries the command every 0.2 s.
wait_for() {
  local secs=$1 what=$2
  shift 2
  local end=$((SECONDS + secs))
  until "$@"; do
    [ $SECONDS -lt $end ] || die "timed out after ${secs}s waiting for $what"
    sleep 0.2
  done
}

title() { "$xprobe" title "$win" 2>/dev/null || true; }
title_has() { [[ "$(title)" == *"$1"* ]]; }
title_matches() { [[ "$(title)" =~ $1 ]]; }
window_is() { [ "$("$xprobe" state "$win" 2>/dev/null || true)" = "$1" ]; }
alive() { kill -0 "$pid" 2>/dev/null; }
find_window() { win=$("$xprobe" find kavrel 2>/dev/null) && window_is viewable; }

# A picture of the screen, $work/NAME.png, taken again until it is drawn (more than 16 colours);
# kept as SHOT (default NAME.png) in the screenshots folder.
drawn() { import -window root "$1" && [ "$(identify -format '%k' "$1")" -gt 16 ]; }
picture() {
  local file=$work/$1.png
  wait_for 10 "a drawn picture of $1" drawn "$file"
  [ -z "${KAVREL_DESKTOP_SHOTS:-}" ] || cp "$file" "$KAVREL_DESKTOP_SHOTS/${2:-$1.png}"
}

# The bus connection that owns the program's name (the single instance), or nothing.
app_id=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["identifier"])' "$here/../../web/config/app.json")
name_owner() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner "string:$app_id" 2>/dev/null | tr -d ' '
}

# A second launch hands its arguments to the running instance and ends at once.
second_launch() {
  local rc=0
  (cd "$cwd" && timeout 15 "$kavrel" "$@" >>"$log" 2>&1) || rc=$?
  [ $rc -eq 0 ] || die "a second launch ended with status $rc (124: it did not hand over and end)"
}

step "start a page of another origin on 127.0.0.1"
report=$work/foreign-report.json
python3 "$here/foreign_server.py" "$report" >"$work/port" 2>>"$log" &
server=$!
wait_for 10 "the local HTTP server" test -s "$work/port"
port=$(head -n1 "$work/port")

step "start kavrel with a deep link and a CBZ file as its arguments"
printf 'PK\005\006%018d' 0 >"$work/first.cbz"
# The probe watches the real front end and reports in the window's title (see probe.js).
export KAVREL_SMOKE_TEST=$here/probe.js
"$kavrel" "kavrel://first/launch?x=1" "$work/first.cbz" >"$log" 2>&1 &
pid=$!
win=""
wait_for 30 "the main window" find_window
wait_for 30 "the start document of the asset table" title_has "page=start-document |"
wait_for 30 "the application frame, then cpu_count through the bridge" title_matches 'cpu=[0-9]+ '
title_has "nokey=refused" || die "the bridge accepted a call without the invoke key: $(title)"
# The window has the configured size (no window manager here, so nothing else sizes it).
wait_for 15 "plug-in commands from the page" title_has "plugin=0.11.0,visible=true,1340x880,notify=null |"
wait_for 15 "the \"deep-link\" event of the first launch" title_has "links=kavrel://first/launch?x=1"
# The front end takes the file and opens it in the reader; an empty archive has no pages to read.
wait_for 15 "the first launch's file, opened by the page" title_has "opening=first"
wait_for 15 "the reader on the empty archive" title_has "@No readable pages found in first.cbz |"

step "a resize reaches the page as \"window:resized\""
"$xprobe" resize "$win" 1200 800
wait_for 10 "\"window:resized\" with the new size" title_has "resized=1200x800 |"

step "a page of the library loads from a reader:// address in the web view"
mkdir -p "$work/library/Series/Chapter 1"
convert -size 40x60 xc:red "$work/library/Series/Chapter 1/001.jpg"
cwd=$work
second_launch "kavrel://smoke/img?path=$work/library/Series"
wait_for 15 "the page image from the reader scheme" title_has "img=reader:40x60 |"

step "screenshot"
picture screen

step "the title bar's \"Maximize or restore\" asks the window manager to maximise the window"
granted=$work/maximize
"$xprobe" wm-maximize "$win" 15 >"$granted" 2>>"$log" &
granter=$!
wait_for 10 "the window manager's place to listen" grep -q waiting "$granted"
second_launch "kavrel://smoke/maximize"
wait_for 10 "the probe to press the button" title_has "maximize=clicked"
wait "$granter" || die "no maximise request reached the window manager's place: $(title)"
[ "$("$xprobe" maximized "$win")" = yes ] || die "the window is not marked maximised"
wait_for 10 "\"window:resized\" with the screen's size" title_has "resized=1600x1000 |"

step "second launch with a relative CBZ path and a deep link"
cwd=$work/launch-dir
mkdir -p "$cwd"
printf 'PK\005\006%018d' 0 >"$cwd/vol 1.cbz"
second_launch "vol 1.cbz" "KAVREL://auth/callback?code=a b"
wait_for 15 "the second launch's deep link" title_has "kavrel://auth/callback?code=a%20b"
wait_for 15 "\"open-files\" for the second launch's file" title_has "files=1"
# Only the CBZ (resolved against the second launch's folder) was queued, not the link.
wait_for 15 "the queued file in the reader" title_has "reader=launch-dir@No readable pages found in vol 1.cbz |"

step "a second launch with a readable CBZ opens it in the reader; book mode turns a page"
series="$work/library/Night Ferry"
mkdir -p "$series/pages"
for i in 1 2 3 4 5 6; do
  convert -size 300x450 "xc:rgb($((i * 40)),90,$((250 - i * 30)))" "$series/pages/00$i.jpg"
done
(cd "$series/pages" && zip -0 -q "../Night Ferry Ch. 1.cbz" ./*.jpg)
rm -r "$series/pages"
cwd=$series
second_launch "Night Ferry Ch. 1.cbz"
wait_for 20 "the reader on the handed-over file" title_has "reader=Night Ferry@1/6 |"
second_launch "kavrel://smoke/book"
wait_for 20 "the book to open" title_has "book=open@1/6 |"
wait_for 15 "a book-mode turn" title_has "book=turned@3/6 |"
import -window root "$work/reader.png"
[ -n "${KAVREL_DESKTOP_SHOTS:-}" ] && cp "$work/reader.png" "$KAVREL_DESKTOP_SHOTS/reader-book.png"

step "the reader's Together button opens its panel"
second_launch "kavrel://smoke/together"
wait_for 15 "the Together panel" title_has "together=panel:Read Together"
import -window root "$work/together.png"
[ -n "${KAVREL_DESKTOP_SHOTS:-}" ] && cp "$work/together.png" "$KAVREL_DESKTOP_SHOTS/reader-together.png"

step "the tool pages open from the rail"
for page in Organize Optimize Duplicates Pages; do
  second_launch "kavrel://smoke/tool?name=$page"
  wait_for 15 "the $page page" title_has "tool=$page:shown |"
  picture "tool-$page"
done

second_launch "kavrel://smoke/tool?name=Share" && wait_for 15 "the Share page from the rail" title_has "tool=Share:shown |"
step "Requests opens from the rail on its signed-out page"
second_launch "kavrel://smoke/tool?name=Requests"
wait_for 15 "the signed-out Requests page" title_has "tool=Requests:shown |"
import -window root "$work/requests.png"
[ -n "${KAVREL_DESKTOP_SHOTS:-}" ] && cp "$work/requests.png" "$KAVREL_DESKTOP_SHOTS/requests-signed-out.png"
step "Plugins opens from the rail; Suwayomi is not connected"
second_launch "kavrel://smoke/tool?name=Plugins"
wait_for 15 "the Plugins page with Suwayomi not connected" title_has "tool=Plugins:shown |"
picture plugins
step "the Tracking card on the Plugins page opens the tracker manager"
second_launch "kavrel://smoke/trackers"
wait_for 15 "the tracker manager" title_has "trackers=manager |"
picture trackers trackers-manager.png
second_launch "kavrel://smoke/trackers-close" && wait_for 10 "the tracker manager to close" title_has "trackers=closed |"
step "Collections opens from the rail on its empty overview"
second_launch "kavrel://smoke/tool?name=Collections"
wait_for 15 "the Collections overview" title_has "tool=Collections:shown |"
import -window root "$work/tool-Collections.png"
[ -n "${KAVREL_DESKTOP_SHOTS:-}" ] && cp "$work/tool-Collections.png" "$KAVREL_DESKTOP_SHOTS/tool-Collections.png"

step "Downloads opens from the rail, empty"
second_launch "kavrel://smoke/tool?name=Downloads"
wait_for 15 "the empty Downloads page" title_has "tool=Downloads:shown |"
picture downloads
step "Discover opens from the rail; at the placeholder address its catalogue is unavailable"
second_launch "kavrel://smoke/tool?name=Discover"
wait_for 15 "Discover with the catalogue unavailable" title_has "tool=Discover:shown |"
picture discover discover-unavailable.png
step "the Settings page opens from the rail"
second_launch "kavrel://smoke/tool?name=Settings"
wait_for 15 "the Settings page from the rail" title_has "tool=Settings:shown |"
picture settings
step "the Settings page shows its Game controller section"
second_launch "kavrel://smoke/controller"
wait_for 15 "the Game controller section" title_has "controller=shown |"
picture settings-controller

step "Flows opens from the rail"
second_launch "kavrel://smoke/tool?name=Flows"
wait_for 15 "the Flows page from the rail" title_has "tool=Flows:shown |"
picture flows

step "Social opens from the rail"
second_launch "kavrel://smoke/tool?name=Social"
wait_for 15 "the Social page from the rail" title_has "tool=Social:shown |"
picture social

step "the title bar's meter shows and the centre opens from the rail's bell"
second_launch "kavrel://smoke/centre"
wait_for 20 "the centre" title_has "centre=open |"
title_has "music=titlebar" || die "the title bar has no music player: $(title)"
picture centre

step "a framed page of another origin is refused by the bridge, plug-in commands included"
second_launch "kavrel://frame?src=http://127.0.0.1:$port/foreign.html"
wait_for 20 "the framed page's report" test -s "$report"
seen=$(cat "$report")
step "  the framed page saw: $seen"
python3 - "$seen" <<'PY' || die "the framed page reached the bridge: $seen"
import json, sys
seen = json.loads(sys.argv[1])
assert seen["bridge"] == "undefined", seen
assert seen["top"] == "blocked", seen
for attempt in ("nokey", "guessed", "plugin"):
    assert seen[attempt] == "refused" or not seen[attempt].startswith("status 2"), seen
PY
window_is viewable || die "the framed page's plugin:window|close reached the window"

# A dialog of the program, found by its title; closing it is the same as cancelling it.
close_dialog() {
  local name=$1 dialog=""
  find_dialog() { dialog=$("$xprobe" named "$name" 2>/dev/null); }
  wait_for 10 "the dialog \"$name\"" find_dialog
  "$xprobe" close "$dialog"
}

step "the page's confirm() is a message box of the desktop"
second_launch "kavrel://smoke/confirm"
close_dialog "Kavrel"
wait_for 10 "confirm() to return false after the box was closed" title_has "confirm=false |"

step "plugin:dialog|open shows the file chooser; cancelling it answers null"
second_launch "kavrel://smoke/open"
close_dialog "Smoke test"
wait_for 10 "the chooser's answer" title_has "open=null |"

step "close with close-to-tray on: the window hides, the process stays"
"$xprobe" close "$win"
wait_for 10 "the window to hide" window_is unmapped
alive || die "the process ended although close-to-tray was on"

step "a second launch without arguments shows the window again"
second_launch
wait_for 10 "the window to come back" window_is viewable
# The same window of the same process: the close left the program running.
alive || die "the process ended although close-to-tray was on"

step "restart_app: the same program starts again with the same arguments and owns the name"
before_restart=$(name_owner) || true
[ -n "$before_restart" ] || die "no connection owns $app_id on the bus"
second_launch "kavrel://smoke/restart"
# The program before the restart is gone once another connection owns the name (the bus never
# gives a connection's name twice); until then a second launch could reach the ending program.
restarted_owner() {
  local now
  now=$(name_owner) && [ -n "$now" ] && [ "$now" != "$before_restart" ]
}
wait_for 30 "the program before the restart to be gone and the new one to own $app_id" restarted_owner
# The new process's page has heard of none of the links handed over before.
restarted() { find_window && title_matches 'cpu=[0-9]+ ' && ! title_has "smoke/restart"; }
wait_for 30 "the restarted program's window and page" restarted
alive || die "the process ended instead of restarting"
# The web engine's processes of the program before the restart are reaped, not left as zombies.
no_zombies() {
  local child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    [[ "$(sed 's/.*) //' /proc/"$child"/stat 2>/dev/null)" == Z* ]] && return 1
  done
  return 0
}
wait_for 10 "the earlier web engine processes to be reaped" no_zombies
wait_for 15 "the restarted program's own deep link" title_has "links=kavrel://first/launch?x=1"
# Close-to-tray is on again in the new process; a second launch must reach it (not become primary).
second_launch "kavrel://after/restart"
wait_for 15 "a deep link handed to the restarted program" title_has "kavrel://after/restart"

step "switch close-to-tray off in the page, then close through the window plug-in: the process ends"
second_launch "kavrel://smoke/tray-off"
wait_for 10 "set_close_to_tray through the bridge" title_has "tray=off"
second_launch "kavrel://smoke/close"
end=$((SECONDS + 15))
while alive; do
  [ $SECONDS -lt $end ] || die "the process did not end after the window closed with close-to-tray off"
  sleep 0.2
done
status=0
wait "$pid" || status=$?
pid=""
[ $status -eq 0 ] || die "the program ended with status $status"

step "deep-link handler registered with the desktop"
entry=$XDG_DATA_HOME/applications/kavrel-handler.desktop
grep -q '^MimeType=x-scheme-handler/kavrel;$' "$entry" || die "no desktop entry for the kavrel scheme"

echo "desktop smoke test passed"
