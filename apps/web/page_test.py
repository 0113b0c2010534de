#!/usr/bin/python3
"""The web page's test: the page (built by the emscripten build) in
headless Chromium, served from its folder by a local static server, runs
captures at full speed; their files, report and last picture must be
lumisim's of the same run, byte for byte and pixel for pixel, and the
finished picture must stay on the monitor with what became of it.  At a
phone's 390 x 844 and a laptop's 1280 x 800 the page must fit the width
with Run in view, and a run must go by keyboard alone: Run, the key the
summary waits for, Pause, the speed and Stop, with Tab leaving the
monitor; the status must follow it (waiting for a key, the picture's
progress as the canvas shows it, the time left, paused, stopped).

usage: page_test.py [--web DIR] [--lumisim PATH] [--screenshots DIR] [--write FILE]

DIR defaults to build/web and PATH to build/bin/lumisim.

Exits 77 (skipped) when the page, Chromium, chromedriver or selenium is
missing.  With --screenshots it also writes the page's pictures for the
manual, docs/web.md (the summary, mid-capture, the held picture at the end, and
mid-capture at a phone's width) to DIR.  With --write, once every check has
passed, it puts its timings (the page's files, the time it took to be
ready, and each run's wall time in the page beside lumisim's) into FILE
(docs/web.md) between the markers
<!-- begin: apps/web/page_test.py --write FILE --> and <!-- end -->.
"""
import argparse
import base64
import functools
import gzip
import http.server
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import doc_tables  # noqa: E402

SKIP = 77
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def serve(folder, log):
    """A static file server on a free port of 127.0.0.1, in a thread; it
    records every path asked for in `log`."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            log.append(self.path)
            super().do_GET()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser(folder):
    """Headless Chromium with its home, profile, caches and temporary files
    in `folder`: it writes nothing of its own anywhere else (dconf and the
    font cache follow HOME and the XDG folders)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    env = dict(os.environ)
    for name, sub in [("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                      ("XDG_DATA_HOME", "home/.local/share"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")]:
        env[name] = os.path.join(folder, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    profile = os.path.join(folder, "profile")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1400,1300"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env, log_path=os.path.join(folder, "chromedriver.log")),
                            options=options)


def native(lumisim, folder, machine, driver):
    """lumisim's run of the same command (every key wait answered at once):
    its files, report, screenshot, console and status."""
    drive = os.path.join(folder, "drive")
    os.makedirs(drive)
    report, shot = os.path.join(folder, "report.json"), os.path.join(folder, "screen.png")
    started = time.time()
    run = subprocess.run([lumisim, "--keys", "auto", "--drive", drive, "--report", report, "--screenshot", shot, *machine,
                          "--", *driver], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    wall = time.time() - started
    files = {name: open(os.path.join(drive, name), "rb").read() for name in os.listdir(drive)}
    if os.path.exists(shot):
        files["screen.png"] = open(shot, "rb").read()
    return {"status": run.returncode, "files": files, "report": json.load(open(report)),
            "console": run.stdout.decode("latin-1"), "wall": wall}


def set_form(driver, fields, speed="max"):
    """Sets the form's fields (name: value; a checkbox takes a bool) as a
    person would, and returns the command line the page shows."""
    driver.execute_script("""
        const form = document.getElementById('command');
        for (const [name, value] of Object.entries(arguments[0])) {
            const field = form.elements[name];
            if (field.type === 'checkbox') field.checked = value; else field.value = value;
            field.dispatchEvent(new Event('change', {bubbles: true}));
        }
        document.getElementById('speed').value = arguments[1];
        document.getElementById('speed').dispatchEvent(new Event('change'));
    """, fields, speed)
    return driver.find_element("id", "command-line").text


DEFAULTS = {"b": "", "k": "", "m": "", "h": "", "v": "", "p": "", "d": "", "c": False, "file": "PIC.PCX",
            "scene": "testcard", "adapter": "auto", "cpu": "386dx33", "board": "0x220", "noboard": False, "loss": "", "keys": "auto"}


def wait_for(driver, script, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def page_run(driver, fields, keys=None, speed="max"):
    """Runs the form's command on the page; `keys(driver)` acts while it
    runs.  Returns the outcome with the files' bytes."""
    line = set_form(driver, {**DEFAULTS, **fields}, speed)
    driver.find_element("id", "run").click()
    if keys:
        keys(driver)
    wait_for(driver, "return window.lumi.done", 120, "the run's end")
    wait_for(driver, "const d = window.lumi.done; return !d.files['screen.png'] || d.pictureShown", 10, "the last picture")
    done = driver.execute_script("""
        const d = window.lumi.done;
        const b64 = (bytes) => { let s = ''; for (const b of bytes) s += String.fromCharCode(b); return btoa(s); };
        const files = {};
        for (const [name, bytes] of Object.entries(d.files)) files[name] = b64(bytes);
        const last = document.getElementById('last');
        let pixels = null;
        if (d.pictureShown)
            pixels = b64(last.getContext('2d').getImageData(0, 0, last.width, last.height).data);
        const screen = document.getElementById('screen');
        const monitor = b64(screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data);
        const held = document.getElementById('held');
        return {status: d.status, seconds: d.seconds, virtualSeconds: d.virtualSeconds, report: d.report,
                console: d.console, outcome: d.outcome || document.getElementById('outcome').textContent, files, last: pixels, lastWidth: last.width,
                lastHeight: last.height, monitor, monitorSize: [screen.width, screen.height],
                held: held && !held.hidden ? held.textContent : null,
                shownConsole: document.getElementById('console').textContent};
    """)
    done["files"] = {name: base64.b64decode(b) for name, b in done["files"].items()}
    done["line"] = line
    return done


# The monitor canvas's size and how many of its pixels are not black.
LIT_PIXELS = """
    const c = document.getElementById('screen');
    const p = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0; for (let i = 0; i < p.length; i += 4) if (p[i] + p[i + 1] + p[i + 2] > 0) ++lit;
    return [c.width, c.height, lit];
"""


def rgb_pixels(png_bytes):
    from PIL import Image
    image = Image.open(io.BytesIO(png_bytes)).convert("RGB")
    return image.size, image.tobytes()


# Where the page's parts are in the viewport, and whether it scrolls sideways.
LAYOUT = """
    const box = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                          return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}; };
    const root = document.documentElement;
    return {scrollWidth: root.scrollWidth, clientWidth: root.clientWidth, innerHeight: innerHeight,
            run: box('run'), monitor: box('monitor'), screen: box('screen'), form: box('command')};
"""

# The status's figures and, at the same moment, the picture columns the
# canvas shows (one past its rightmost lit column).
PROGRESS = """
    const c = document.getElementById('screen');
    const p = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let x = c.width - 1; x >= 0 && !lit; --x)
        for (let y = 0; y < c.height; ++y) {
            const i = (y * c.width + x) * 4;
            if (p[i] + p[i + 1] + p[i + 2] > 0) { lit = x + 1; break; }
        }
    return [document.getElementById('status').textContent, document.getElementById('detail').textContent, lit, c.width];
"""


def keyboard_run(driver, url, width, height, check, screenshots):
    """At a `width` x `height` viewport: the layout, then a run by keyboard
    alone (Tab to Run, Enter; the key the summary waits for; Pause by
    Space; the speed by an arrow key; Stop by Enter), checking what the
    status says at each step."""
    import re
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    size = f"{width} x {height}"
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
    driver.get(url)
    wait_for(driver, "return window.lumi && window.lumi.ready", 30, "the page to load")
    at = driver.execute_script(LAYOUT)
    check(at["scrollWidth"] <= at["clientWidth"], f"{size}: the page scrolls sideways ({at['scrollWidth']} > {at['clientWidth']})")
    check(0 <= at["run"]["top"] and at["run"]["bottom"] <= at["innerHeight"], f"{size}: Run is out of view: {at['run']}")
    check(at["monitor"]["right"] <= at["clientWidth"] and at["screen"]["right"] - at["screen"]["left"] > 0.8 * min(640, width - 60),
          f"{size}: the monitor is not scaled to the width: {at['monitor']}")
    if width >= 1024:
        check(at["form"]["left"] >= at["monitor"]["right"] and at["form"]["top"] < at["monitor"]["bottom"],
              f"{size}: the form is not beside the monitor: {at['form']} {at['monitor']}")

    def press(*keys):
        ActionChains(driver).send_keys(*keys).perform()

    def focused():
        return driver.execute_script("return document.activeElement.id")

    def tab_to(id, back=False):
        seen = []
        for _ in range(12):
            seen.append(focused())
            if seen[-1] == id:
                return True
            if back:
                ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
            else:
                press(Keys.TAB)
        check(False, f"{size}: Tab does not reach #{id}: {seen}")
        return False

    def status(words, seconds=10):
        return wait_for(driver, f"return document.getElementById('status').textContent === {words!r}", seconds, f"{size}: {words!r}")

    tab_to("run")
    press(Keys.ENTER)
    status("Waiting for a key")
    check(focused() == "monitor" and "Keys typed here go to the PC" in driver.find_element("id", "monitor-keys").text,
          f"{size}: the run does not give the monitor the focus, or it does not say it takes keys")
    if screenshots and width >= 1024:
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(screenshots, "web-text.png"))
    # Tab leaves the monitor and is no key for the PC: the summary still waits.
    press(Keys.TAB)
    time.sleep(0.5)
    after = [focused(), driver.find_element("id", "status").text, driver.find_element("id", "monitor-keys").text]
    check(after[0] != "monitor" and after[1] == "Waiting for a key" and "Click here or Tab to the monitor" in after[2],
          f"{size}: Tab did not leave the monitor, or it reached the PC: {after}")
    tab_to("monitor", back=True)
    press(Keys.ENTER)
    status("Capturing")
    wait_for(driver, "return (() => {" + PROGRESS + "})()[2] >= 40", 10, f"{size}: 40 columns")
    words, detail, lit, columns = driver.execute_script(PROGRESS)
    m = re.search(r"column (\d+) of (\d+) \((\d+)%\), about ([\d.]+) s left at realtime", detail)
    check(m is not None and int(m[1]) == lit and int(m[2]) == columns == 320 and int(m[3]) == 100 * lit // 320 and
          abs(float(m[4]) - (320 - lit) * 2 / 59.94) <= 0.6,
          f"{size}: the status {detail!r} is not the picture's progress the canvas shows ({lit} of {columns} columns)")
    if screenshots:
        time.sleep(3)
        driver.save_screenshot(os.path.join(screenshots, "web-capture.png" if width >= 1024 else "web-phone.png"))
    # Space on Pause stands the machine still, and again goes on.
    tab_to("pause")
    press(Keys.SPACE)
    status("Paused")
    first = driver.execute_script(PROGRESS)[2]
    time.sleep(0.5)
    check(driver.execute_script(PROGRESS)[2] == first and driver.find_element("id", "pause").text == "Resume",
          f"{size}: the picture went on while paused")
    press(Keys.SPACE)
    status("Capturing")
    # The speed by an arrow key: realtime to 2x, the time left at once.
    tab_to("speed")
    press(Keys.ARROW_DOWN)
    wait_for(driver, "return document.getElementById('detail').textContent.includes('left at 2×')", 5, f"{size}: the speed 2x")
    # Stop by Enter: the run ends as an interrupted one, the picture so
    # far held and the focus back on the monitor.
    tab_to("stop", back=True)
    press(Keys.ENTER)
    wait_for(driver, "return window.lumi.done", 10, f"{size}: the stopped run's end")
    done = driver.execute_script("""const d = window.lumi.done; return [d.status, d.stopped, Object.keys(d.files),
        document.getElementById('status').textContent, document.getElementById('held').textContent,
        document.activeElement.id]""")
    check(done[0] == 1 and done[1] and "PIC.PCX" not in done[2] and done[3] == "Stopped" and done[4].startswith("Stopped") and
          done[5] == "monitor", f"{size}: Stop: {done}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", default=os.path.join(ROOT, "build", "web"))
    parser.add_argument("--lumisim", default=os.path.join(ROOT, "build", "bin", "lumisim"))
    parser.add_argument("--screenshots")
    parser.add_argument("--write", metavar="FILE")
    args = parser.parse_args()
    cmd = doc_tables.command("apps/web/page_test.py", [], args.write) if args.write else None
    if cmd:
        doc_tables.check_place(args.write, cmd)
    timings = []
    for path, why in [(os.path.join(args.web, "index.html"), "the web page is not built (cmake --build build --target web)"),
                      ("/usr/bin/chromium", "Chromium is missing (package chromium)"),
                      ("/usr/bin/chromedriver", "chromedriver is missing (package chromium-driver)")]:
        if not os.path.exists(path):
            skip(why)
    try:
        import selenium  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as e:
        skip(f"{e.name} is missing (packages python3-selenium, python3-pil)")

    scratch = tempfile.mkdtemp(prefix="lumi-web-page-")
    requests = []
    server = serve(args.web, requests)
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    driver = browser(os.path.join(scratch, "browser"))
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL: " + what)

    try:
        started = time.time()
        driver.get(url)
        wait_for(driver, "return window.lumi && window.lumi.ready", 30, "the page to load")
        ready = time.time() - started
        print(f"page ready after {ready:.2f} s")

        # A small picture to drop on the page: a diagonal gradient with a bar.
        from PIL import Image
        picture = os.path.join(scratch, "gradient.png")
        image = Image.new("L", (64, 48))
        image.putdata([min(255, (x + y) * 3 + (60 if 20 <= x < 28 else 0)) for y in range(48) for x in range(64)])
        image.save(picture)

        # Dropped as a file manager drops it: a drag over the page, then a
        # drop event whose data transfer holds the file.  While the file is
        # dragged the page says where it goes; once dropped, the file input
        # names it.
        def choose_picture(d):
            data = base64.b64encode(open(picture, "rb").read()).decode()
            dragged = d.execute_script("""
                const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
                const transfer = new DataTransfer();
                transfer.items.add(new File([bytes], 'gradient.png', {type: 'image/png'}));
                document.getElementById('picture-label').dispatchEvent(
                    new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
                const note = document.getElementById('drop-note');
                const shown = document.body.classList.contains('dragging') && note !== null && !note.hidden;
                document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
                return shown;
            """, data)
            check(dragged, "a file dragged over the page is not highlighted")
            wait_for(d, "return document.getElementById('command-line').textContent.includes('/scenes/gradient.png')", 5,
                     "the picture to be taken")
            chosen = d.execute_script("""
                const input = document.getElementById('command').elements.picture;
                return [input.files.length ? input.files[0].name : null, document.getElementById('picture-name').textContent,
                        document.body.classList.contains('dragging')];
            """)
            check(chosen[0] == "gradient.png" and "gradient.png" in chosen[1] and not chosen[2],
                  f"the dropped picture: the file input holds {chosen[0]!r}, the page says {chosen[1]!r}, highlight {chosen[2]}")

        # name, form fields, lumisim's machine options and driver arguments,
        # something to do before the run, the line over the finished picture
        # the monitor holds (None: no graphics picture was shown)
        cases = [
            ("default", {}, [], ["PIC.PCX"], None, "Saved PIC.PCX, 320 × 200, 8,387 bytes · any key closes"),
            ("mode 18", {"m": "18"}, [], ["/m18", "PIC.PCX"], None, "Saved PIC.PCX, 640 × 480, 25,521 bytes · any key closes"),
            ("mode 94 on the ET3000", {"m": "94", "adapter": "et3000"}, ["--adapter", "et3000"], ["/m94", "PIC.PCX"], None,
             None),
            ("mode 95 on the Paradise", {"m": "95", "adapter": "paradise"}, ["--adapter", "paradise"], ["/m95", "PIC.PCX"],
             None, "Super VGA: the driver saves no file; screen.png below keeps the picture · any key closes"),
            ("a dropped picture", {"scene": "picture", "d": "3", "b": "100"}, ["--scene", picture], ["/b100", "/d3", "PIC.PCX"],
             choose_picture, "Saved PIC.PCX, 320 × 200, 18,492 bytes · any key closes"),
            ("no board", {"noboard": True}, ["--board", "none"], ["PIC.PCX"], None, "Error: No Video Signal Detected · any key closes"),
            ("options and a lost signal", {"k": "150", "h": "120", "v": "20", "p": "2", "c": True, "loss": "300",
                                           "cpu": "486dx2-66", "board": "0x300", "file": "GRAB.PCX"},
             ["--cpu", "486dx2-66", "--board", "0x300", "--signal-loss-after", "300"],
             ["/k150", "/h120", "/v20", "/p2", "/c", "GRAB.PCX"], None, "Error: No Video Signal Detected · any key closes"),
        ]
        for name, fields, machine, driver_args, before, held in cases:
            case_started = time.time()
            if before:
                before(driver)
            web = page_run(driver, fields)
            expected_line = " ".join(["lumisim", *[a if a != picture else "/scenes/gradient.png" for a in machine],
                                      "--keys", "auto", "--speed", "max", "--", *driver_args])
            check(sorted(web["line"].split()) == sorted(expected_line.split()),
                  f"{name}: the command line {web['line']!r}, not {expected_line!r}")
            ref = native(args.lumisim, os.path.join(scratch, name.replace(" ", "-")), machine, driver_args)
            if name == cases[0][0]:
                default_pcx = ref["files"].get("PIC.PCX")
            print(f"{name}: status {web['status']}, {web['seconds']:.2f} s in the page, files {sorted(web['files'])}"
                  f" ({time.time() - case_started:.1f} s)")
            timings.append((name, web["status"], web["seconds"], ref["wall"], ref["report"]["virtual_duration_s"]))
            check(web["status"] == ref["status"], f"{name}: status {web['status']}, lumisim's {ref['status']}")
            check(sorted(web["files"]) == sorted(ref["files"]),
                  f"{name}: files {sorted(web['files'])}, lumisim's {sorted(ref['files'])}")
            for f, data in ref["files"].items():
                check(web["files"].get(f) == data, f"{name}: {f} differs from lumisim's")
            check(json.loads(web["report"]) == ref["report"], f"{name}: the report differs from lumisim's")
            lines = lambda text: [l.strip() for l in text.split("\n") if l.strip() and not l.startswith("lumisim: ")]
            check(lines(web["console"]) == lines(ref["console"]), f"{name}: the console differs from lumisim's")
            if "screen.png" in ref["files"]:
                size, rgb = rgb_pixels(ref["files"]["screen.png"])
                check(web["last"] is not None and (web["lastWidth"], web["lastHeight"]) == size and
                      base64.b64decode(web["last"])[0::4] == rgb[0::3] and
                      base64.b64decode(web["last"])[1::4] == rgb[1::3] and
                      base64.b64decode(web["last"])[2::4] == rgb[2::3],
                      f"{name}: the page's last picture is not lumisim's screenshot")
                # The monitor holds the finished picture, the screenshot's.
                check(tuple(web["monitorSize"]) == size and base64.b64decode(web["monitor"])[0::4] == rgb[0::3] and
                      base64.b64decode(web["monitor"])[1::4] == rgb[1::3],
                      f"{name}: the monitor does not hold lumisim's last picture")
            else:
                check(web["last"] is None, f"{name}: the page shows a last picture where lumisim has none")
            check(web["held"] == held, f"{name}: the line over the held picture is {web['held']!r}, not {held!r}")
            # Virtual time beside the wall clock's, the report's duration.
            virtual = f"{ref['report']['virtual_duration_s']:.2f} s of the PC's time"
            check(virtual in (web["outcome"] or "") and f"{web['seconds']:.2f} s of yours" in (web["outcome"] or ""),
                  f"{name}: the outcome {web['outcome']!r} does not give {virtual!r} and the wall time")
            if name == "no board":
                check(web["status"] == 1 and "PIC.PCX" not in web["files"] and "No Video Signal Detected" in web["console"],
                      "no board: the driver's message, status 1 and no file")

        # The machine's refusals name the form's field, not lumisim's help:
        # a port that is none, a dropped file that is no picture.
        def drop_no_picture(d):
            d.execute_script("""
                const transfer = new DataTransfer();
                transfer.items.add(new File(['no picture'], 'notes.png', {type: 'image/png'}));
                document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            """)
            wait_for(d, "return document.getElementById('command-line').textContent.includes('/scenes/notes.png')", 5,
                     "the file to be taken")

        for fields, before, said in [
                ({"board": "0x2G"}, None, "Card's port: not an I/O port: 0x2G (write 0x220, 220h or 544). "
                                          "Correct the field “Card's port” in the form and Run again"),
                ({"scene": "picture"}, drop_no_picture, "Picture: notes.png: not a picture this build reads (video files need FFmpeg's "
                                                        "libraries, which the web page lacks). "
                                                        "Correct the field “Picture” in the form and Run again")]:
            if before:
                before(driver)
            refused = page_run(driver, fields)
            page_text = driver.execute_script("return document.body.innerText")
            check(refused["status"] == 2 and refused["outcome"] == f"The run did not start: {said}. Exit status 2." and
                  "--help" not in page_text, f"{fields}: status {refused['status']}, the outcome {refused['outcome']!r}")

        # An empty file name is the form's to refuse: the driver would take
        # its last option for the name, or print its usage.
        set_form(driver, {**DEFAULTS, "file": ""})
        driver.find_element("id", "run").click()
        wait_for(driver, "return document.getElementById('detail').textContent.startsWith('File name:')", 10,
                 "the empty file name's refusal")
        said = driver.execute_script("""return [document.getElementById('status').textContent,
            document.getElementById('detail').textContent, document.activeElement.name]""")
        check(said == ["Not started", "File name: the driver needs the name of the picture to save. "
                                      "Correct the field “File name” in the form and Run again", "file"],
              f"an empty file name: {said}")

        # At a phone's and a laptop's size: the page fits the width, Run is
        # in view, and a run goes by keyboard alone, the status following it.
        for width, height in [(390, 844), (1280, 800)]:
            keyboard_run(driver, url, width, height, check, args.screenshots)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})

        # The speed control turned during a run: begun at the card's pace,
        # the capture ends at once at max, with the same file.
        def speed_up_mid_capture(d):
            wait_for(d, "return document.getElementById('status').textContent === 'Capturing'", 10, "the capture")
            d.execute_script("const s = document.getElementById('speed'); s.value = 'max';"
                             "s.dispatchEvent(new Event('change'));")

        sped = page_run(driver, {}, speed_up_mid_capture, "realtime")
        check(sped["status"] == 0 and sped["seconds"] < 6 and sped["files"].get("PIC.PCX") == default_pcx,
              f"speed turned to max: status {sped['status']} after {sped['seconds']:.1f} s")
        if args.screenshots:
            driver.save_screenshot(os.path.join(args.screenshots, "web-end.png"))
        # A key at the monitor closes the held picture: the monitor goes dark.
        driver.find_element("id", "monitor").send_keys("x")
        closed = driver.execute_script("return [document.getElementById('held').hidden, (() => {" + LIT_PIXELS + "})()[2]]")
        check(closed == [True, 0], f"a key did not close the held picture: {closed}")

        outside = [p for p in requests if p.split("?")[0] not in ("/index.html", "/page.js", "/page.css", "/lumigrab.js",
                                                                 "/lumigrab.wasm")]
        check(not outside, f"the page asked for files of its own it lacks: {outside}")
        logs = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        check(not logs, f"errors in the page's console: {logs}")
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("all passed")
    if cmd:
        doc_tables.write(args.write, cmd, timing_table(args.web, ready, timings))


def timing_table(web, ready, timings):
    """The page's files and times, as Markdown."""
    sizes = {}
    for name in ("lumigrab.wasm", "lumigrab.js"):
        data = open(os.path.join(web, name), "rb").read()
        sizes[name] = (len(data), len(gzip.compress(data, 9)))
    lines = ["| the page | |", "|---|---|"]
    for name, (size, packed) in sizes.items():
        lines.append(f"| `{name}` | {size / 1000:.0f} KB ({packed / 1000:.0f} KB gzipped) |")
    lines.append(f"| ready after it is opened (headless Chromium, from a local server) | {ready:.2f} s |")
    lines += ["", "| run, every key wait answered at once, at full speed | status | the PC's time | "
              "wall time in the page | `lumisim`, whole process |", "|---|---|---|---|---|"]
    for name, status, seconds, wall, virtual in timings:
        lines.append(f"| {name} | {status} | {virtual:.2f} s | {seconds:.2f} s | {wall:.3f} s |")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
