#!/usr/bin/python3
"""Drives zolve-desktop's real window through WebKitWebDriver, as a user would
click through it, in the world of world.sh.

usage: drive.py DRIVER_URL PROGRAM SHOTS_DIR JOURNEY [LIMIT_SECONDS]

JOURNEY: "demo" (the demo's whole path) or steps of STEPS joined by commas. Prints one plain line per step;
exits 1 at the first step that fails, after a screenshot of the window as it
was (SHOTS_DIR/<journey>-failed.png). The last screen of a journey that
passes is kept as SHOTS_DIR/<journey>.png. The session stays open: the caller
ends the program as a user would.

Environment: WORLD_USER, WORLD_PASSWORD (the demo account), WORLD_WEB (the
web server's address), WORLD_FAR_END (the far end's address, which the web
server sees for a request through the tunnel), WORLD_PINGED (NAME=MS;...:
each server with a ping address and its ping's delay in the world),
WORLD_CDN_PING_DELAY (the delay of the speed test's other ping),
ZOLVE_DRIVEN_PID_FILE (where the driven program's pid is written once the
window is up).
"""

import os
import re
import signal
import subprocess
import sys
import time

# The step under way, for the line a stop prints.
current_step = "its start"


def stopped(number, _frame):
    # SIGINT or SIGTERM ends the driver at once with one line that says where
    # (also while it is still loading), not a traceback of wherever it was,
    # and with 128 + the signal's number, as the shell's own status would be;
    # the caller tears the window and the world down.
    line = f"drive.py: stopped by {signal.Signals(number).name} during {current_step}\n"
    try:
        os.write(sys.stdout.fileno(), line.encode())
    except OSError:
        pass
    os._exit(128 + number)


signal.signal(signal.SIGINT, stopped)
signal.signal(signal.SIGTERM, stopped)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from webdriver_session import WebDriverError, WebDriverSession, poll  # noqa: E402

# Finds the first visible element matching a CSS selector whose text or
# accessible name contains (or equals, when exact) the wanted text.
FIND = """
const [selector, text, exact] = arguments;
// The accessible name, near enough: the label, or the text without hidden icons.
const name = (e) => {
  if (e.getAttribute('aria-label')) return e.getAttribute('aria-label').trim();
  const copy = e.cloneNode(true);
  copy.querySelectorAll('[aria-hidden="true"]').forEach((hidden) => hidden.remove());
  return copy.textContent.trim();
};
for (const e of document.querySelectorAll(selector)) {
  if (e.offsetParent === null && e.tagName !== 'BODY') continue;
  const n = name(e);
  if (text === null || (exact ? n === text : n.includes(text))) return e;
}
return null;
"""

# The form control of the label whose text is the wanted text.
FIELD = """
const [text] = arguments;
for (const label of document.querySelectorAll('label')) {
  const own = [...label.childNodes].filter((n) => n.nodeType === 3 || n.tagName === 'SPAN')
    .map((n) => n.textContent).join('').trim();
  if (own === text || label.textContent.trim() === text) {
    return label.control || label.querySelector('input, textarea');
  }
}
return document.querySelector(`input[aria-label="${text}"]`);
"""


class Failed(Exception):
    pass


def with_failed(command):
    # A driver's failure fails the step it came in.
    try:
        return command()
    except WebDriverError as error:
        raise Failed(str(error)) from None


class Window:
    def __init__(self, driver, program, limit, session_file=None):
        self.limit = limit
        self.shots, self.ended = None, False
        with_failed(lambda: self._open(driver, program, session_file))

    def _open(self, driver, program, session_file):
        if session_file and os.path.exists(session_file):
            with open(session_file) as saved:
                self.web = WebDriverSession(driver, saved.read().strip())
            return
        self.web = WebDriverSession.start(driver, program)
        if session_file:
            with open(session_file, "w") as saved:
                saved.write(self.web.id)

    def script(self, text, *args):
        return with_failed(lambda: self.web.script(text, *args))

    def script_async(self, text, *args):
        return with_failed(lambda: self.web.script_async(text, *args))

    def until(self, what, probe, limit=None):
        def attempt():
            try:
                return probe()
            except Failed as error:
                return str(error)

        found, last = poll(attempt, limit or self.limit)
        if found:
            return last
        raise Failed(f"{what} (last seen {last!r})")

    def invoke(self, command, args=None):
        return with_failed(lambda: self.web.invoke(command, args))

    def find(self, selector, text=None, exact=False, limit=None):
        what = f"{selector} {text!r}" if text else selector
        return self.until(f"no {what} on screen", lambda: self.script(FIND, selector, text, exact), limit)

    def click(self, selector, text=None, exact=False, limit=None):
        element = self.find(selector, text, exact, limit)
        with_failed(lambda: self.web.element_command(element, "click"))

    def fill(self, label, value):
        element = self.until(f"no field {label!r}", lambda: self.script(FIELD, label))
        with_failed(lambda: self.web.element_command(element, "clear"))
        with_failed(lambda: self.web.element_command(element, "value", {"text": value}))

    def text_of(self, selector):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                           selector)

    def status(self):
        return self.text_of("p.status-line")

    def path(self):
        return self.script("return location.pathname;")

    def screenshot(self, file):
        # The last change on the page painted first: the picture is taken from
        # the web view's last frame, which can lag the page by a frame or two.
        self.script_async("""
            const done = arguments[arguments.length - 1];
            setTimeout(done, 1000);
            requestAnimationFrame(() => requestAnimationFrame(() => done()));""")
        png = with_failed(self.web.screenshot_png)
        with open(file, "wb") as out:
            out.write(png)


def step(text):
    print(f"   {text}", flush=True)


def sign_in(w):
    w.click("button", "Continue", exact=True)
    step("first run: language chosen, Continue")
    w.click("a, button", "Login with Password")
    w.fill("Email", os.environ["WORLD_USER"])
    w.fill("Password", os.environ["WORLD_PASSWORD"])
    w.click("button", "Login", exact=True)
    w.until("the home screen after sign-in", lambda: w.path() == "/" and w.status())
    step(f"signed in as {os.environ['WORLD_USER']}")


def pinged_servers():
    # The servers with a ping address, and the least each ping can take.
    return dict((name, int(ms)) for name, ms in
                (entry.split("=", 1) for entry in os.environ["WORLD_PINGED"].split(";")))


def open_every_region(w):
    w.find(".region-header")
    # Each header is read just before its click: a click lets the page run
    # what it had pending, such as opening the chosen server's region, and a
    # header read closed before that would be closed again.
    w.script("""
        for (const h of document.querySelectorAll('.region-header')) {
          if (h.getAttribute('aria-expanded') === 'false') h.click();
        }""")


def server_list_with_pings(w):
    w.click("a, button", "Servers", exact=True)
    # Every region opened, then each server's row with the ping the service
    # measured (a user presses Check ping when not every figure has come); a
    # server the account cannot use shows its premium lock instead.
    open_every_region(w)
    wanted = pinged_servers()
    rows_shown = """
        return [...document.querySelectorAll('.server-row')].map((r) => {
          const name = r.querySelector('.server-name').textContent.trim();
          const text = r.textContent.trim();
          return [name, text.slice(text.indexOf(name) + name.length).trim(), !!r.querySelector('.chip-premium')];
        });"""

    def rows_with_ping():
        rows = w.script(rows_shown)
        shown = {name: locked or re.search(r"(\d+)\s*ms", rest) for name, rest, locked in rows}
        return rows if all(shown.get(name) for name in wanted) else None

    def still_missing():
        # The wanted servers without a figure, each as its row shows it (a
        # row not drawn: its region is closed).
        rows = {name: (rest, locked) for name, rest, locked in w.script(rows_shown)}
        missing = []
        for name in wanted:
            if name not in rows:
                missing.append(f"{name}: no row")
            elif not (rows[name][1] or re.search(r"(\d+)\s*ms", rows[name][0])):
                missing.append(f"{name}: {rows[name][0]!r}")
        return "; ".join(missing)

    what = "a ping figure on every server with a ping address"
    try:
        rows = w.until(what, rows_with_ping, limit=15)
    except Failed:
        answer = w.invoke("vpn_ping", {"host": os.environ.get("WORLD_PING", "198.51.100.11"),
                                       "timeoutMs": 2000})
        step(f"not every ping yet ({still_missing()}; vpn_ping from the page: {answer}): Check ping")
        w.click("button.check-ping")
        try:
            rows = w.until(what, rows_with_ping)
        except Failed:
            raise Failed(f"{what} (still without one: {still_missing()})") from None
    for name, rest, locked in rows:
        figure = re.search(r"(\d+)\s*ms", rest)
        # An echo answered after the world's delay cannot be measured shorter.
        if name in wanted and not locked and int(figure.group(1)) < wanted[name]:
            raise Failed(f"{name} shows {figure.group(0)}, under its ping's {wanted[name]} ms")
        step(f"server: {name}: {rest}")
    w.click("a, button", "Home", exact=True)
    w.until("the home screen", lambda: w.path() == "/")


def wait_for_chosen_server(w):
    # Until the server list has come and a server is chosen, a press of
    # connect meets "No Server Selected", as it would for a user that quick.
    w.until("a server chosen on the home screen",
            lambda: w.text_of(".server-card-title") not in (None, "Select Server"))


def connect(w):
    wait_for_chosen_server(w)
    w.click("button.power-button")
    w.until("the page shows Connected", lambda: w.status() == "Connected")
    step("the page shows Connected")


def fetch_through_tunnel():
    web, wanted = os.environ["WORLD_WEB"], f"peer {os.environ['WORLD_FAR_END']}"
    for attempt in range(1, 6):
        answer = subprocess.run(["curl", "-s", "--max-time", "10", f"http://{web}/"],
                                capture_output=True, text=True).stdout.strip()
        if answer and answer != wanted:
            raise Failed(f"http://{web}/: the web server saw {answer!r}, not {wanted}")
        if answer:
            again = f" (at the {attempt}. try)" if attempt > 1 else ""
            step(f"http://{web}/ through the tunnel: the web server saw {answer}{again}")
            return
        time.sleep(1)
    raise Failed(f"http://{web}/ gave no answer through the tunnel")


def speed_test(w):
    w.click("a", "Support", exact=True)
    w.click("a", "Speed test")
    w.click("button", "Start test")
    w.until("the speed test's figures", lambda: w.script("""
        const b = [...document.querySelectorAll('button')].find((e) => e.textContent.includes('Copy'));
        return b && !b.disabled;"""), limit=max(w.limit, 120))
    for column in w.script("""
        return [...document.querySelectorAll('section.speed-column')].map((s) =>
          s.getAttribute('aria-label') + ': ' + [...s.querySelectorAll('.speed-tile')]
            .map((t) => [...t.children].map((c) => c.textContent.trim()).filter(Boolean).join(' ')).join(', '));"""):
        step(f"speed test {column}")
    # Both pings answer in the world: 1.1.1.1 and the chosen server's address,
    # neither faster than the world answers it.
    least = [int(os.environ["WORLD_CDN_PING_DELAY"]), min(pinged_servers().values())]
    rows = w.script("""
        return [...document.querySelectorAll('.ping-row')].map((r) =>
          [...r.children].map((c) => c.textContent.trim()));""")
    if len(rows) != 2:
        raise Failed(f"the speed test shows {len(rows)} ping rows, not 2: {rows}")
    for (label, value), floor in zip(rows, least):
        figure = re.match(r"(\d+)\D+\d+ ms", value)
        if not figure or int(figure.group(1)) < floor:
            raise Failed(f"the speed test's {label!r} shows {value!r}, not a figure of at least {floor} ms")
        step(f"speed test {label}: {value}")
    w.click("a, button", "Home", exact=True)
    w.until("the home screen", lambda: w.path() == "/")


def disconnect(w):
    w.click("button.power-button")
    w.until("the page shows Disconnected", lambda: w.status() == "Click to Connect")
    step("disconnected: the page shows Click to Connect")


def text_on_screen(w, text):
    return w.script("return document.body.innerText.includes(arguments[0]);", text)


SERVICE_UNAVAILABLE = "The Zolve VPN service isn't running on this computer."
WATCHED_PHRASES = [SERVICE_UNAVAILABLE, "The VPN connection dropped. Zolve is reconnecting."]


def watch_status(w, phrases=WATCHED_PHRASES):
    # Every text the status line shows from now on, in order, so that a short
    # phase between two polls is still seen, and which of the phrases appeared.
    w.script("""
        window.__statusSeen = [];
        window.__phrasesSeen = [];
        const note = () => {
          const line = document.querySelector('p.status-line');
          const text = line ? line.textContent.trim() : '';
          if (text && window.__statusSeen[window.__statusSeen.length - 1] !== text) window.__statusSeen.push(text);
          // Toasts come and go between two polls: what they said is kept.
          for (const phrase of arguments[0])
            if (!window.__phrasesSeen.includes(phrase) && document.body.innerText.includes(phrase))
              window.__phrasesSeen.push(phrase);
        };
        note();
        new MutationObserver(note).observe(document.body, {childList: true, characterData: true, subtree: true});""",
             phrases)


def see_reconnect_then_connected(w):
    seen = lambda: w.script("return window.__statusSeen || [];")
    w.until("the page shows the reconnect (Connecting)", lambda: any(text.startswith("Connecting") for text in seen()),
            limit=max(w.limit, 60))
    step("the page shows the reconnect: Connecting")
    w.until("Connected again", lambda: seen()[-1:] == ["Connected"] and w.status() == "Connected",
            limit=max(w.limit, 90))
    step(f"the page shows Connected again (the status line showed {' > '.join(seen())})")


def see_service_unavailable(w):
    said = lambda: (SERVICE_UNAVAILABLE in w.script("return window.__phrasesSeen || [];")
                    or text_on_screen(w, SERVICE_UNAVAILABLE))
    try:
        w.until("the page says the service is unavailable", said, limit=10)
        step(f"the page said: {SERVICE_UNAVAILABLE}")
        return
    except Failed:
        pass
    # A service that stopped cleanly left the page Disconnected; the user's
    # next connect meets the missing service.
    w.until("the page shows Click to Connect", lambda: w.status() == "Click to Connect")
    step("the page shows Click to Connect; the power button pressed")
    w.click("button.power-button")
    w.until("the page says the service is unavailable", said)
    step(f"the page says: {SERVICE_UNAVAILABLE}")


def connect_again(w):
    # The dialog about the lost service may still be open: OK closes it.
    if w.script("return !!document.querySelector('[role=dialog], [role=alertdialog]');"):
        w.click("[role=dialog] button, [role=alertdialog] button", "OK", exact=True)
        w.until("the dialog closed",
                lambda: not w.script("return !!document.querySelector('[role=dialog], [role=alertdialog]');"))
    w.until("the page shows Click to Connect", lambda: w.status() == "Click to Connect")
    connect(w)


def timed_connect(w):
    # Press to the status line's Connected, timed inside the page.
    w.script("""
        window.__connectedAfterMs = null;
        const pressed = performance.now();
        const seen = () => {
          const line = document.querySelector('p.status-line');
          if (line && line.textContent.trim() === 'Connected' && window.__connectedAfterMs === null)
            window.__connectedAfterMs = performance.now() - pressed;
        };
        new MutationObserver(seen).observe(document.body, {childList: true, characterData: true, subtree: true});
        document.querySelector('button.power-button').click();""")
    after = w.until("the page shows Connected", lambda: w.script("return window.__connectedAfterMs;"))
    print(f"figure: press of Connect to Connected on screen: {after:.0f} ms", flush=True)


# Bypass domains saved while connected (journey bypass-domains).
BYPASS_RESTART_TITLE = "Restart the tunnel?"
BYPASS_RESTART_MESSAGE = ("Saving reconnects the VPN so the new domain bypass settings take effect. "
                          "Your connection will drop for a few seconds.")
BYPASS_RECONNECTING = "Reconnecting to apply domain bypass changes"
BYPASS_RECONNECT_FAILED = "Couldn't reconnect. Your settings were saved and will apply on the next connection."


def bypass_save_while_connected(w):
    host = os.environ["WORLD_BYPASS_HOST"]
    w.click("a, button", "Settings", exact=True)
    w.click("a", "Domain Bypass")
    w.until("the Domain Bypass screen", lambda: w.path() == "/settings/bypass-domains")
    if not w.script("return document.querySelector('input[role=switch]').checked;"):
        w.click("label", "Enable domain bypass")
        w.until("domain bypass switched on", lambda: w.script("return document.querySelector('input[role=switch]').checked;"))
    step("Settings > Domain Bypass: domain bypass switched on")
    w.fill("Add domain", host)
    w.click("button", "Add domain", exact=True)
    w.find("button.chip", f"Remove {host}", exact=True)
    step(f"{host} added to Bypassed")
    watch_status(w, [BYPASS_RECONNECTING, BYPASS_RECONNECT_FAILED])
    w.click("button", "Save", exact=True)
    dialog = "[role=dialog], [role=alertdialog]"
    shown = w.until("the restart dialog", lambda: w.script(
        "const d = document.querySelector(arguments[0]); return d ? d.innerText : null;", dialog))
    for text in (BYPASS_RESTART_TITLE, BYPASS_RESTART_MESSAGE):
        if text not in shown:
            raise Failed(f"the restart dialog does not say {text!r}: {shown!r}")
    step(f"Save: the dialog says {BYPASS_RESTART_TITLE!r} / {BYPASS_RESTART_MESSAGE!r}")
    w.click(f"{dialog} button", "Save & Restart", exact=True)
    step("Save & Restart pressed")
    # The Save button stays (busy) until the reconnect has ended either way.
    w.until("the reconnect to end", lambda: w.script("""
        return ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0]);""",
                                                     "Save"), limit=max(w.limit, 90))
    seen = w.script("return window.__phrasesSeen;")
    if BYPASS_RECONNECT_FAILED in seen or BYPASS_RECONNECTING not in seen:
        raise Failed(f"the reconnect after the save: the page said {seen}")
    step(f"the page said: {BYPASS_RECONNECTING}")
    w.click("a, button", "Home", exact=True)
    w.until("the page shows Connected", lambda: w.path() == "/" and w.status() == "Connected")
    step("the page shows Connected")


def fetch_around_and_through(w):
    # The bypass host answers the client's link itself; the other host sees
    # the far end.
    link, far_end = os.environ["WORLD_CLIENT_ADDRESS"], os.environ["WORLD_FAR_END"]
    for host, seen, way in ((os.environ["WORLD_BYPASS_HOST"], link, "around the tunnel"),
                            (os.environ["WORLD_WEB_HOST"], far_end, "through the tunnel")):
        answer = w.until(f"an answer from http://{host}/", lambda: subprocess.run(
            ["curl", "-s", "--max-time", "10", f"http://{host}/"], capture_output=True, text=True).stdout.strip(),
                         limit=30)
        if answer != f"peer {seen}":
            raise Failed(f"http://{host}/ {way}: the web server saw {answer!r}, not peer {seen}")
        step(f"http://{host}/ {way}: the web server saw {answer}")


# The required-update journey: the dialog offered while connected, Install pressed.
UPDATE_REQUIRED_TITLE = "Update required"
UPDATE_REQUIRED_MESSAGE = "This version of Zolve is no longer supported. Install the update to keep using it."
UPDATE_INSTALL = "Install"
UPDATE_INSTALLING = "Installing..."


def update_dialog_texts(w):
    return w.script("""
        const card = document.querySelector('.update-dialog [role=alertdialog]');
        if (!card) return null;
        const text = (selector) => [...card.querySelectorAll(selector)].map((e) => e.textContent.trim());
        return {title: text('h2'), message: text('.dialog-message p'), buttons: text('button')};""")


def no_update_offered(w):
    if update_dialog_texts(w) is not None:
        raise Failed(f"an update dialog is on screen with nothing newer: {update_dialog_texts(w)}")
    step("no update dialog: the installed version is the latest")


def install_required_update(w):
    # The window's focus, as when the user comes back to it, runs the update
    # check (at most one per 10 s of focus).
    texts = w.until("the required-update dialog", lambda: update_dialog_texts(w) or w.script(
        "window.dispatchEvent(new FocusEvent('focus')); return null;"), limit=max(w.limit, 60))
    wanted = {"title": [UPDATE_REQUIRED_TITLE],
              "message": [UPDATE_REQUIRED_MESSAGE, os.environ["WORLD_UPDATE_NOTES"]],
              "buttons": [UPDATE_INSTALL]}
    if texts != wanted:
        raise Failed(f"the update dialog shows {texts}, not {wanted}")
    step(f"the dialog: {UPDATE_REQUIRED_TITLE}: {UPDATE_REQUIRED_MESSAGE} ({texts['message'][1]}) [{UPDATE_INSTALL}]")
    w.screenshot(os.path.join(w.shots, f"{os.environ.get('ZOLVE_DRIVE_NAME', 'update')}.png"))
    w.click(".update-dialog button", UPDATE_INSTALL, exact=True)
    step(f"{UPDATE_INSTALL} pressed")

    def ended():
        try:
            w.script("return document.title;")
            return False
        except Exception:  # the session's window is gone, with its program
            return True

    w.until("the program ended after the hand-over", ended, limit=max(w.limit, 60))
    w.ended = True
    step("the window has closed: the program quit for the installer")


# Tray and refused-configuration journeys: the tray menu over dbusmenu, a refused server's failure on screen.
def tray_host():
    # The tray as a StatusNotifier host sees it (the tray tests' module).
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "app", "src", "linux", "tray", "tests"))
    import sni_host
    return sni_host


def tray_shows(w, title, toggle):
    # The newest item's title and its toggle entry (label, enabled), or None.
    tray = tray_host()

    def probe():
        try:
            item = tray.newest_item()
            entries = tray.menu(item)
            shown = tray.title(item)
        except tray.TrayError:
            return None
        if shown == title and (toggle, True) in [(label, enabled) for _, label, enabled in entries]:
            return (shown, [label for _, label, _ in entries])
        return None
    return w.until(f"the tray shows {title!r} with {toggle!r}", probe)


def see_tray(w):
    shown, labels = tray_shows(w, "Zolve — Disconnected", "Connect")
    step(f"the tray shows {shown}; its menu: {', '.join(label for label in labels if label)}")


def tray_click(w, label):
    tray = tray_host()
    try:
        tray.click(tray.newest_item(), label)
    except tray.TrayError as error:
        raise Failed(f"the tray's {label!r}: {error}") from None
    step(f"the tray's {label} clicked")


def tray_connect(w):
    wait_for_chosen_server(w)
    tray_click(w, "Connect")
    w.until("the page shows Connected", lambda: w.status() == "Connected")
    step("the page shows Connected")
    shown, _ = tray_shows(w, "Zolve — Connected", "Disconnect")
    step(f"the tray shows {shown}, its toggle Disconnect")


def tray_disconnect(w):
    tray_click(w, "Disconnect")
    w.until("the page shows Click to Connect", lambda: w.status() == "Click to Connect")
    step("the page shows Click to Connect")
    shown, _ = tray_shows(w, "Zolve — Disconnected", "Connect")
    step(f"the tray shows {shown}, its toggle Connect")


REFUSED_SERVER = "Netherlands 4"
# The page's words for a configuration the service refuses (its code
# CONFIG_SERVER_MISSING): the error dialog's title, message, guidance and
# reference, and its action.
REFUSED_TEXTS = ["VPN Error", "The VPN couldn't start.", "Choose another server and connect again.",
                 "Error code: VPN-32", "Choose another server"]


def pick_refused_server(w):
    w.click("a, button", "Servers", exact=True)
    open_every_region(w)
    w.click("button.server-row", REFUSED_SERVER)
    step(f"picked {REFUSED_SERVER}: it connects")
    dialog = "[role=dialog], [role=alertdialog]"
    w.until("the failure explained in a dialog", lambda: w.script("""
        const dialog = document.querySelector(arguments[0]);
        return dialog && arguments[1].every((text) => dialog.innerText.includes(text));""", dialog, REFUSED_TEXTS))
    lines = w.script("""
        return document.querySelector(arguments[0]).innerText.split('\\n').map((l) => l.trim()).filter(Boolean);""",
                     dialog)
    for line in lines:
        step(f"the dialog says: {line}")
    w.until("the page shows Click to Connect", lambda: w.status() == "Click to Connect")
    step("the page shows Click to Connect")


# QR sign-in: the code shown on one window, approved from a second device's window.
QR_LOGIN_STEPS = ["Open Zolve on another device where you're already signed in",
                  "Go to the Devices tab and tap the QR icon",
                  "Scan this QR code, or enter the code above on that device"]
QR_APPROVE_STEPS = ['On the other device, open the login screen and choose "Login with QR Code"',
                    "Use the Scanner tab to scan the QR code shown there, or switch to Code to type it instead"]

# What the QR sign-in screen shows once a code has come: the header, the QR
# image's label, the code in letters, the count-down and the steps.
QR_SHOWN = """
const code = document.querySelector('[data-testid="qr-code"]');
const image = document.querySelector('.qr-card svg[role="img"]');
if (!code || !image || !/^[A-Z0-9]{6}$/.test(code.textContent.trim())) return null;
return {
  header: document.querySelector('main h1')?.textContent.trim(),
  image: image.getAttribute('aria-label'),
  code: code.textContent.trim(),
  expires: code.nextElementSibling?.textContent.trim(),
  steps: [...document.querySelectorAll('.qr-steps li')].map((e) => e.textContent.trim()),
  stepsTitle: document.querySelector('.qr-steps h2')?.textContent.trim(),
};"""

DIALOG = """
const d = document.querySelector('[role=alertdialog]');
return d ? [d.querySelector('#dialog-title')?.textContent.trim(), d.querySelector('#dialog-message')?.textContent.trim()] : null;"""


def expect(what, seen, wanted):
    if seen != wanted:
        raise Failed(f"{what}: {seen!r}, not {wanted!r}")


def qr_code_shown(w):
    w.click("button", "Continue", exact=True)
    step("first run: language chosen, Continue")
    w.click("a, button", "Login with QR Code")
    shown = w.until("a QR code on the QR sign-in screen", lambda: w.script(QR_SHOWN))
    expect("the header", shown["header"], "Login with QR Code")
    expect("the QR image's code", shown["image"], shown["code"])
    left = (shown["expires"] or "").removeprefix("Expires in ")
    if len(left) != 5 or left[2] != ":" or not (left[:2] + left[3:]).isdigit():
        raise Failed(f"no count-down under the code: {shown['expires']!r}")
    expect("the steps", [shown["stepsTitle"], *shown["steps"]], ["How it works", *QR_LOGIN_STEPS])
    step(f"Login with QR Code shows the code {shown['code']} as a QR code and in letters, {shown['expires']}")


def qr_code_on_first_window():
    # Read off the other window's screen (ZOLVE_DRIVE_OTHER: its driver's URL
    # and session file) at the moment it is typed in: a code that expired
    # meanwhile has been replaced there.
    driver, session_file = os.environ["ZOLVE_DRIVE_OTHER"].split(" ", 1)
    other = Window(driver, None, 30, session_file)
    return other.until("a code on the first window", lambda: other.script(QR_SHOWN))["code"]


def qr_approve(w):
    w.click("a", "Devices", exact=True)
    w.click("a", "Login another device")
    w.until("the Scan QR Code screen", lambda: w.path() == "/qr-login-approve" and w.text_of("main h1") == "Scan QR Code")
    tabs = w.script("return [...document.querySelectorAll('[role=tab]')].map((e) => e.textContent.trim());")
    expect("the tabs", tabs, ["Scanner", "Code"])
    steps = w.script("return [...document.querySelectorAll('.qr-steps h2, .qr-steps li')].map((e) => e.textContent.trim());")
    expect("the steps", steps, ["How it works", *QR_APPROVE_STEPS])
    step("Scan QR Code: the tabs Scanner and Code, and how it works")
    w.click("[role=tab]", "Code", exact=True)
    code = qr_code_on_first_window()
    w.fill("Enter code manually", code)
    step(f"the code {code} read off the first window and typed in the Code tab")
    title, message = w.until("the approval's confirmation", lambda: w.script(DIALOG))
    expect("the confirmation", title, "Sign in that device?")
    if code not in (message or ""):
        raise Failed(f"the confirmation does not name the code {code}: {message!r}")
    w.click("[role=alertdialog] button", "Approve", exact=True)
    step(f"confirmed: {title} {message}")
    shown = w.until("the Device Approved dialog", lambda: (d := w.script(DIALOG)) and d[0] == "Device Approved" and d)
    expect("the approval's message", shown[1], "The other device has been signed in successfully.")
    w.click("[role=alertdialog] button", "OK", exact=True)
    w.until("the devices screen after the approval", lambda: w.path() == "/sessions")
    step(f"the page said: {shown[0]}. {shown[1]}")


def qr_signed_in(w):
    w.until("the home screen after the approval", lambda: w.path() == "/" and w.status() == "Click to Connect")
    step("the first window is signed in by the approved code: the home screen shows Click to Connect")
    # Two devices of the account: this one, and the approving one to revoke.
    w.click("a", "Devices", exact=True)
    rows = w.until("both devices on the Devices screen", lambda: w.script("""
        const rows = [...document.querySelectorAll('.device-row')];
        const current = rows.filter((r) => r.querySelector('.chip.current')?.textContent.trim() === 'This device');
        const others = rows.filter((r) => r.querySelector('button')?.textContent.trim() === 'Revoke');
        const badge = document.querySelector('.limit-badge')?.textContent.trim();
        return rows.length === 2 && current.length === 1 && others.length === 1 ? badge : null;"""))
    step(f"Devices: {rows} signed in, this device and the approving one (Revoke)")
    w.click("a, button", "Home", exact=True)
    w.until("the home screen", lambda: w.path() == "/")


STEPS = {
    "timed-connect": timed_connect,
    "sign-in": sign_in,
    "servers": server_list_with_pings,
    "connect": connect,
    "fetch": lambda w: fetch_through_tunnel(),
    "speed-test": speed_test,
    "disconnect": disconnect,
    "watch-status": watch_status,
    "reconnect-shown": see_reconnect_then_connected,
    "service-unavailable": see_service_unavailable,
    "connect-again": connect_again,
    "bypass-save": bypass_save_while_connected,
    "fetch-bypass": fetch_around_and_through,
    "no-update-offered": no_update_offered,
    "install-required-update": install_required_update,
    "tray-shown": see_tray,
    "tray-connect": tray_connect,
    "tray-disconnect": tray_disconnect,
    "refused-server": pick_refused_server,
    "qr-shown": qr_code_shown,
    "qr-approve": qr_approve,
    "qr-signed-in": qr_signed_in,
}

JOURNEYS = {
    "demo": ["sign-in", "servers", "connect", "fetch", "speed-test", "disconnect"],
}


def main():
    driver, program, shots, journey = sys.argv[1:5]
    limit = float(sys.argv[5]) if len(sys.argv) > 5 else 90
    # A journey's name, or steps of STEPS joined by commas; with
    # ZOLVE_DRIVE_SESSION the session is kept in that file, so a later call
    # goes on in the same window.
    global current_step
    steps = JOURNEYS.get(journey) or journey.split(",")
    name = os.environ.get("ZOLVE_DRIVE_NAME", journey)
    current_step = "the window's start"
    w = Window(driver, program, limit, os.environ.get("ZOLVE_DRIVE_SESSION"))
    w.shots = shots
    try:
        for part in steps:
            if part not in STEPS:
                raise Failed(f"no step {part!r}")
            current_step = f"the step {part}"
            STEPS[part](w)
        if not w.ended:  # a step that ended the program kept its last screen
            w.screenshot(os.path.join(shots, f"{name}.png"))
        return 0
    except Failed as error:
        print(f"FAILED: {error}", flush=True)
        try:
            seen = w.script("return [location.href, window.__statusSeen || null, window.__phrasesSeen || null];")
            print(f"   the page: {seen[0]}; status line showed {seen[1]}; phrases seen {seen[2]}", flush=True)
        except Failed:
            pass
        try:
            w.screenshot(os.path.join(shots, f"{name}-failed.png"))
            print(f"   the window as it was: {shots}/{name}-failed.png", flush=True)
        except Failed:
            pass
        return 1


if __name__ == "__main__":
    sys.exit(main())
