#!/usr/bin/env bash
# The main job: builds everything, then runs the whole round trip on this machine under a
# temporary root: hubsim (central API + Hub), the root helper and the agent (Qt when a
# display is there, else headless), and hands the agent a signed "validate" request.
# Ctrl-C (or SIGTERM) stops it all. LUMIVANE_DEMO_BUILD_DIR runs an existing build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
B="${LUMIVANE_DEMO_BUILD_DIR:-}"
if [ -z "$B" ]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target Lumivane com.lv.uk.VaneHelper hubsim standin_defaults standin_system_profiler standin_jamf
  B="$PWD/build/default"
fi

AGENT="$B/bundles/Lumivane.app/Contents/MacOS/Lumivane"
HELPER="$B/bundles/Lumivane.app/Contents/Library/LaunchServices/com.lv.uk.VaneHelper"
HUBSIM="$B/tools/hubsim/hubsim"
ROOT="$(mktemp -d /tmp/lumivane-demo-XXXXXX)"
STATE="$ROOT/hubsim"
pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "Stopped. Logs and files stay in $ROOT"
}
# A signal ends the script (through its EXIT trap) instead of letting the demo go on.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== Temporary root: $ROOT"
"$HUBSIM" init --state "$STATE" --institution demo-university >/dev/null
"$HUBSIM" serve --state "$STATE" --port-file "$STATE/port" >"$ROOT/hubsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$STATE/port" ] && break; sleep 0.1; done
PORT="$(cat "$STATE/port")"
echo "== hubsim (central API and Hub) on http://127.0.0.1:$PORT/"

# The machine as the agent expects it: a console user, the helper installed, an app or two.
mkdir -p "$ROOT/Library/PrivilegedHelperTools" "$ROOT/Library/LaunchDaemons" \
  "$ROOT/Users/student/Library/Preferences" "$ROOT/Applications/Utilities/Terminal.app/Contents" \
  "$ROOT/Applications/Calculator.app/Contents"
cp "$HELPER" "$ROOT/Library/PrivilegedHelperTools/"
sh resources/install/write-system-version.sh "$ROOT"
echo '<plist version="1.0"><dict/></plist>' >"$ROOT/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist"
# Validated before for demo-university: the agent caches that institution's versioning
# document at start, which a Jamf launch needs on a Mac where the Jamf tool is not found.
echo '<plist version="1.0"><dict><key>institution-id</key><string>demo-university</string></dict></plist>' \
  >"$ROOT/Users/student/Library/Preferences/com.lumivane.user.plist"

export LUMIVANE_ROOT="$ROOT" LUMIVANE_CONSOLE_USER=student
export LUMIVANE_CENTRAL_API_URL="http://127.0.0.1:$PORT/"
export LUMIVANE_DEFAULTS_TOOL="$B/tools/standins/defaults"
export LUMIVANE_SYSTEM_PROFILER_TOOL="$B/tools/standins/system_profiler"
export LUMIVANE_JAMF_TOOL="$B/tools/standins/jamf"
# Jamf policies 1 to 3 exist and each call takes a few seconds, as real ones do, so that the
# status window's bar is seen filling during a Jamf launch.
export LUMIVANE_JAMF_POLICIES=1,2,3 LUMIVANE_JAMF_DELAY=4

"$HELPER" --root "$ROOT" --socket "$ROOT/var/run/com.lv.uk.VaneHelper.sock" --allow-client "$AGENT" \
  >"$ROOT/helper.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$ROOT/var/run/com.lv.uk.VaneHelper.sock" ] && break; sleep 0.1; done
echo "== helper listening on $ROOT/var/run/com.lv.uk.VaneHelper.sock"

mode=(--headless)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=(); fi
# Every line goes to agent.jsonl; the screen gets one readable line per window state.
show=(cat)
command -v python3 >/dev/null && show=(python3 scripts/headless_summary.py --name agent)
# Not a pipeline: $! must be the agent itself, so that stopping the demo stops it.
"$AGENT" "${mode[@]}" --root "$ROOT" 2>"$ROOT/agent.log" > >(tee "$ROOT/agent.jsonl" | "${show[@]}") &
pids+=($!)
sleep 2

URL="$("$HUBSIM" mint validate --state "$STATE" \
  --data '{"return-url":"{hub}/validation/return","session-id":"demo-session"}')"
echo "== The portal opens: ${URL:0:72}..."
"$AGENT" --root "$ROOT" "$URL"

# The agent's log tells the outcome whichever front end it runs.
for _ in $(seq 150); do
  grep -q 'Successfully validated the session\|Failed to validate session\|Failed to send validation data' \
    "$ROOT/agent.log" 2>/dev/null && break
  sleep 0.2
done
echo "== What the Hub received (decrypted validation answer):"
if command -v python3 >/dev/null; then
  "$HUBSIM" requests --state "$STATE" | python3 -c '
import json, sys
for r in json.load(sys.stdin):
    if r.get("endpoint") == "validation":
        print(json.dumps(r.get("decrypted"), indent=2)[:4000])
' || true
else
  "$HUBSIM" requests --state "$STATE" | tail -n 80
fi

# A Jamf policy from the portal: the helper runs it through the jamf stand-in, which takes a
# few seconds, while the status window's bar fills; then the policy's message shows.
URL="$("$HUBSIM" mint application-launch --state "$STATE" --member 'application-type="jamf-policy"' \
  --data '{"policy_id":"1","username":"student","show_success":true,"success_msg":"Policy 1 ran.\\nThe printers are set up."}')"
echo "== The portal opens a Jamf policy: ${URL:0:72}..."
"$AGENT" --root "$ROOT" "$URL"
# Its end: the policy's answer, or the Jamf error that comes without one.
for _ in $(seq 150); do
  if grep -q 'setJamfPolicySuccessMsg\|setJamfPolicyError\|setJamfError' "$ROOT/agent.jsonl" 2>/dev/null ||
    { [ ${#mode[@]} -eq 0 ] && grep -q 'Jamf policy returns\|no cached versioning response' "$ROOT/agent.log"; }; then
    sleep 0.5 # the window's texts follow its state
    break
  fi
  sleep 0.2
done
echo "== The Jamf policy's outcome (agent log):"
grep -o 'Jamf policy returns.*\|Jamf is not installed.*' "$ROOT/agent.log" || echo "(no answer from the policy yet)"
if [ -s "$ROOT/agent.jsonl" ] && command -v python3 >/dev/null; then
  echo "== The status window during the policy:"
  python3 - "$ROOT/agent.jsonl" <<'PY' || true
import json, sys
lines = []
for text in open(sys.argv[1]):
    try:
        lines.append(json.loads(text))
    except ValueError:
        pass
starts = [i for i, j in enumerate(lines) if j.get("event") == "state" and j.get("name") == "setLaunchingRequestReceivedState"]
launch = lines[starts[-1]:] if starts else []
bar = [j["value"] for j in launch if j.get("member") == "progressBarValue" and isinstance(j.get("value"), (int, float))]
if bar:
    picks = sorted({round(k * (len(bar) - 1) / 5) for k in range(6)})
    print("  bar: %s" % " -> ".join("%.1f" % bar[i] for i in picks))
print("  states: %s" % ", ".join(j["name"] for j in launch if j.get("event") == "state"))
for member in ("mainStateValue", "additionalInformationValue"):
    values = [j["value"] for j in launch if j.get("member") == member]
    if values:
        print("  %s: %s" % (member, json.dumps(values[-1])))
PY
fi
echo "== Round trip done. The agent keeps running; Ctrl-C stops everything."
wait
