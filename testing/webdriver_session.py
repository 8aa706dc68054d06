"""One WebDriver session of WebKitWebDriver over zolve-desktop's real window,
for the tests and the demo that drive its page: the program started through
the driver (or a session already open taken up again), scripts, the page's
desktop commands, element commands and screenshots, and the poll that waits
for the page. Failures of the driver, and a driver that does not answer in
time, come as WebDriverError.
"""

import base64
import contextlib
import http.client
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
    except TimeoutError:
        raise WebDriverError(f"{method} {url}: no answer within {timeout:g} s") from None
    except urllib.error.URLError as error:
        raise WebDriverError(f"{method} {url}: {error.reason}") from None
    except (http.client.HTTPException, ConnectionError) as error:
        # The driver went away mid-answer (ended, or torn down with the run).
        raise WebDriverError(f"{method} {url}: the driver's answer broke off ({error!r})") from None


# WebKitWebDriver's screenshot is taken once the web process has painted a
# frame after the request. Painting without the compositor (our web view's
# hardware acceleration policy "never"), a frame comes only when something on
# the page changed: on a page at rest the screenshot never came, and a
# program closed while it waited crashed in WebKit. So while the picture is
# taken, one transparent pixel in the page's corner is painted again every
# 50 ms: nothing that shows changes, and a frame always comes.
REPAINT_START = """
if (!window.__webdriverRepaintStop) {
  const pixel = document.createElement('div');
  pixel.setAttribute('aria-hidden', 'true');
  pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;' +
    'pointer-events:none;z-index:2147483647;background-color:rgba(0,0,0,0)';
  document.documentElement.appendChild(pixel);
  let flip = false;
  const timer = setInterval(() => {
    flip = !flip;
    pixel.style.backgroundColor = flip ? 'rgba(255,255,255,0)' : 'rgba(0,0,0,0)';
  }, 50);
  window.__webdriverRepaintStop = () => {
    clearInterval(timer);
    pixel.remove();
    delete window.__webdriverRepaintStop;
  };
}"""
REPAINT_STOP = "if (window.__webdriverRepaintStop) window.__webdriverRepaintStop();"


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
    # A screenshot takes well under a second, a few on a loaded machine.
    SCREENSHOT_TIMEOUT = 60

    def __init__(self, driver, session_id):
        self.driver, self.id = driver, session_id

    @classmethod
    def start(cls, driver, program):
        """Starts PROGRAM (with --automation) through the driver at DRIVER."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}}
        return cls(driver, _call("POST", f"{driver}/session", capabilities, cls.TIMEOUT)["sessionId"])

    def call(self, method, path, body=None, timeout=None):
        """A command of this session: PATH is relative to the session's URL."""
        return _call(method, f"{self.driver}/session/{self.id}/{path}", body, timeout or self.TIMEOUT)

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
        """The page's viewport as PNG bytes, or WebDriverError within
        SCREENSHOT_TIMEOUT seconds."""
        self.script(REPAINT_START)
        try:
            return base64.b64decode(self.call("GET", "screenshot", timeout=self.SCREENSHOT_TIMEOUT))
        finally:
            with contextlib.suppress(WebDriverError):
                self.script(REPAINT_STOP)
