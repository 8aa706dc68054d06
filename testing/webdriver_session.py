"""One WebDriver session of WebKitWebDriver over zolve-desktop's real window,
for the tests and the demo that drive its page: the program started through
the driver (or a session already open taken up again), scripts, the page's
desktop commands, element commands and screenshots, and the poll that waits
for the page. Failures of the driver come as WebDriverError.
"""

import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# The page's bridge to the program: the command's value or its error's text.
INVOKE = """
const [command, args, done] = arguments;
const call = args === null ? window.__ZOLVE_IPC__.invoke(command) : window.__ZOLVE_IPC__.invoke(command, args);
call.then((value) => done({ok: value}), (error) => done({error: String(error)}));
"""


class WebDriverError(Exception):
    pass


def _call(method, url, body, timeout):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.loads(answer.read() or b"{}").get("value")
    except urllib.error.HTTPError as error:
        raise WebDriverError(f"{method} {url}: {error.code} {error.read().decode()[:300]}") from None


def poll(probe, limit, done=bool, pause=0.2):
    """Calls PROBE until DONE holds for its value or LIMIT seconds have
    passed; gives whether it held and the last value."""
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if done(last):
            return True, last
        time.sleep(pause)
    return False, last


class WebDriverSession:
    # A first load under the sanitizers on a loaded machine takes tens of
    # seconds, and a new session waits for it.
    TIMEOUT = 180

    def __init__(self, driver, session_id):
        self.driver, self.id = driver, session_id

    @classmethod
    def start(cls, driver, program):
        """Starts PROGRAM (with --automation) through the driver at DRIVER."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}}
        return cls(driver, _call("POST", f"{driver}/session", capabilities, cls.TIMEOUT)["sessionId"])

    def call(self, method, path, body=None):
        """A command of this session: PATH is relative to the session's URL."""
        return _call(method, f"{self.driver}/session/{self.id}/{path}", body, self.TIMEOUT)

    def script(self, text, *args):
        return self.call("POST", "execute/sync", {"script": text, "args": list(args)})

    def script_async(self, text, *args):
        """TEXT ends by calling its last argument with the value to answer."""
        return self.call("POST", "execute/async", {"script": text, "args": list(args)})

    def invoke(self, command, args=None):
        """A desktop command from the page, as its code calls it: {"ok": value}
        or {"error": text}."""
        return self.script_async(INVOKE, command, args)

    def element_command(self, element, command, body=None):
        if not isinstance(element, dict) or ELEMENT not in element:
            raise WebDriverError(f"{element!r} is not an element")
        return self.call("POST", f"element/{element[ELEMENT]}/{command}", body or {})

    def screenshot_png(self):
        return base64.b64decode(self.call("GET", "screenshot"))
