# Sourced by scripts/bench-window and scripts/bench-latency for --scale: a private machine as large as a big one.

# make_scale_fixture DIR: fills DIR with
#   config/vorn/settings.json   the fresh settings file with 100,000 per-application notification rules ("per_app"
#                               of "notifications", each rule written whole, as the store writes it)
#   data/applications/          5,000 desktop entries (XDG_DATA_HOME/applications), each with a name and file types
#   bin/nmcli                   a fake nmcli: one Wi-Fi device that sees 200 networks and is connected to the first,
#                               answering the reads the Network page makes; changes are accepted and do nothing
# and sets scale_env to the environment that points the program at them (XDG_CONFIG_HOME, XDG_DATA_HOME, PATH with
# the fake nmcli first). Exits with 1 when the fixture cannot be made.
make_scale_fixture() {
  local dir=$1
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$dir/config/vorn" "$dir/data/applications" "$dir/bin"
  /usr/bin/python3 - "$dir" "$here/../../apps/settings/src/prefs/testdata/fresh_settings.json" <<'EOF' || {
import json
import os
import sys

out, fresh = sys.argv[1], sys.argv[2]
with open(fresh, encoding="utf-8") as f:
    settings = json.load(f)

rules = {}
for i in range(100_000):
    rules[f"org.example.rules.App{i:06d}"] = {
        "banners": [True, False, None][i % 3],
        "sounds": None if i % 4 else False,
        "badges": None,
        "previews": None if i % 5 else True,
        "lock_screen": None,
        "cross_device": None,
        "priority": i % 10 == 0,
        "priority_contacts": False,
        "muted_until": 1_900_000_000 + i if i % 7 == 0 else None,
    }
settings.setdefault("notifications", {})["per_app"] = rules
text = json.dumps(settings, indent=2, ensure_ascii=False) + "\n"
if len(text.encode()) > 32 << 20:
    text = json.dumps(settings, separators=(",", ":"), ensure_ascii=False) + "\n"
path = os.path.join(out, "config", "vorn", "settings.json")
with open(path + ".tmp", "w", encoding="utf-8") as f:
    f.write(text)
os.replace(path + ".tmp", path)

kinds = ["text/plain", "text/html", "image/png", "image/jpeg", "application/pdf", "audio/mpeg", "video/mp4",
         "x-scheme-handler/https", "x-scheme-handler/mailto", "inode/directory"]
apps = os.path.join(out, "data", "applications")
for i in range(5_000):
    with open(os.path.join(apps, f"org.example.scale.App{i:04d}.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\n"
                "Type=Application\n"
                f"Name=Scale Application {i:04d}\n"
                f"Comment=Application {i} of the scale fixture\n"
                f"Exec=/usr/bin/true %U\n"
                f"MimeType={kinds[i % len(kinds)]};{kinds[(i * 7 + 3) % len(kinds)]};\n"
                "Categories=Utility;\n")

with open(os.path.join(out, "wifi-list"), "w", encoding="utf-8") as f:
    for i in range(200):
        security = ["WPA2", "WPA3", "WPA1 WPA2", "", "WPA2 802.1X"][i % 5]
        f.write(f"{'*' if i == 0 else ' '}:Scale-Net-{i:03d}:{security}:{95 - (i * 37) % 90}\n")
with open(os.path.join(out, "wifi-ssids"), "w", encoding="utf-8") as f:
    for line in open(os.path.join(out, "wifi-list"), encoding="utf-8"):
        fields = line.rstrip("\n").split(":")
        f.write(f"{fields[1]}:{fields[2]}\n")
EOF
    echo "make_scale_fixture: the fixture could not be written" >&2
    exit 1
  }

  cat >"$dir/bin/nmcli" <<EOF
#!/bin/sh
# nmcli of the scale fixture: one Wi-Fi device, 200 networks, connected to the first.
uuid=5f2a0c1e-0000-4000-8000-000000000001
case "\$*" in
  *"IN-USE,SSID,SECURITY,SIGNAL device wifi list"*) cat "$dir/wifi-list" ;;
  *"SSID,SECURITY device wifi list"*) cat "$dir/wifi-ssids" ;;
  "-t -f WIFI radio") echo enabled ;;
  "-t -f WIFI-HW,WIFI,WWAN-HW,WWAN radio") echo "enabled:enabled:missing:enabled" ;;
  "-t -f TYPE device") printf 'wifi\nloopback\n' ;;
  "-t -f DEVICE,TYPE,STATE,CONNECTION device") printf 'wlp2s0:wifi:connected:Scale-Net-000\nlo:loopback:unmanaged:\n' ;;
  "-t -f DEVICE,TYPE,STATE device") printf 'wlp2s0:wifi:connected\nlo:loopback:unmanaged\n' ;;
  "-t -f UUID,TYPE connection show --active") echo "\$uuid:802-11-wireless" ;;
  "-t -f UUID,DEVICE connection show --active") echo "\$uuid:wlp2s0" ;;
  "-t -f UUID,TYPE,DEVICE connection show --active") echo "\$uuid:802-11-wireless:wlp2s0" ;;
  "-g 802-11-wireless.mode connection show uuid "*) echo infrastructure ;;
  "-g connection.type connection show uuid "*) echo 802-11-wireless ;;
  "-t -f CONNECTIVITY general") echo full ;;
  "-t -f STATE,CONNECTIVITY general") echo connected:full ;;
  "-t -f NAME,UUID,TYPE connection show") echo "Scale-Net-000:\$uuid:802-11-wireless" ;;
  "-t -f NAME,UUID,TYPE,ACTIVE connection show") echo "Scale-Net-000:\$uuid:802-11-wireless:yes" ;;
  "-t -f NAME,UUID,TYPE,AUTOCONNECT connection show") echo "Scale-Net-000:\$uuid:802-11-wireless:yes" ;;
  "-t -f IP4.ADDRESS,IP4.GATEWAY,IP4.DNS device show wlp2s0")
    printf 'IP4.ADDRESS[1]:192.168.1.20/24\nIP4.GATEWAY:192.168.1.1\nIP4.DNS[1]:192.168.1.1\n' ;;
  "-t connection show uuid "*)
    printf 'connection.id:Scale-Net-000\nconnection.uuid:%s\nconnection.type:802-11-wireless\n' "\$uuid"
    printf '802-11-wireless.ssid:Scale-Net-000\n802-11-wireless.mode:infrastructure\n'
    printf 'ipv4.method:auto\nipv6.method:auto\nconnection.autoconnect:yes\n' ;;
esac
exit 0
EOF
  chmod +x "$dir/bin/nmcli"
  scale_env=(XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" PATH="$dir/bin:$PATH")
}
