#!/usr/bin/python3
"""The web page's test: the page (built by the emscripten build) in
headless Chromium, served from its folder by a local static server, runs
captures at full speed; their files, report and last picture must be
lumisim's of the same run, byte for byte and pixel for pixel.

usage: page_test.py --web DIR --lumisim PATH [--screenshots DIR]

Exits 77 (skipped) when the page, Chromium, chromedriver or selenium is
missing.  With --screenshots it also writes the page's pictures for the
README (text mode, mid-capture, the end) to DIR.
"""
import argparse
import base64
import functools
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

SKIP = 77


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
    run = subprocess.run([lumisim, "--keys", "auto", "--drive", drive, "--report", report, "--screenshot", shot, *machine,
                          "--", *driver], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    files = {name: open(os.path.join(drive, name), "rb").read() for name in os.listdir(drive)}
    if os.path.exists(shot):
        files["screen.png"] = open(shot, "rb").read()
    return {"status": run.returncode, "files": files, "report": json.load(open(report)),
            "console": run.stdout.decode("latin-1")}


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
        return {status: d.status, seconds: d.seconds, report: d.report, console: d.console, files,
                last: pixels, lastWidth: last.width, lastHeight: last.height};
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True)
    parser.add_argument("--lumisim", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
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
        print(f"page ready after {time.time() - started:.2f} s")

        # A small picture to drop on the page: a diagonal gradient with a bar.
        from PIL import Image
        picture = os.path.join(scratch, "gradient.png")
        image = Image.new("L", (64, 48))
        image.putdata([min(255, (x + y) * 3 + (60 if 20 <= x < 28 else 0)) for y in range(48) for x in range(64)])
        image.save(picture)

        # Dropped as a file manager drops it: a drop event whose data
        # transfer holds the file.
        def choose_picture(d):
            data = base64.b64encode(open(picture, "rb").read()).decode()
            d.execute_script("""
                const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
                const transfer = new DataTransfer();
                transfer.items.add(new File([bytes], 'gradient.png', {type: 'image/png'}));
                document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            """, data)
            wait_for(d, "return document.getElementById('command-line').textContent.includes('/scenes/gradient.png')", 5,
                     "the picture to be taken")

        # name, form fields, lumisim's machine options and driver arguments,
        # something to do before the run
        cases = [
            ("default", {}, [], ["PIC.PCX"], None),
            ("mode 18", {"m": "18"}, [], ["/m18", "PIC.PCX"], None),
            ("mode 94 on the ET3000", {"m": "94", "adapter": "et3000"}, ["--adapter", "et3000"], ["/m94", "PIC.PCX"], None),
            ("a dropped picture", {"scene": "picture", "d": "3", "b": "100"}, ["--scene", picture], ["/b100", "/d3", "PIC.PCX"],
             choose_picture),
            ("no board", {"noboard": True}, ["--board", "none"], ["PIC.PCX"], None),
            ("options and a lost signal", {"k": "150", "h": "120", "v": "20", "p": "2", "c": True, "loss": "300",
                                           "cpu": "486dx2-66", "board": "0x300", "file": "GRAB.PCX"},
             ["--cpu", "486dx2-66", "--board", "0x300", "--signal-loss-after", "300"],
             ["/k150", "/h120", "/v20", "/p2", "/c", "GRAB.PCX"], None),
        ]
        for name, fields, machine, driver_args, before in cases:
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
            else:
                check(web["last"] is None, f"{name}: the page shows a last picture where lumisim has none")
            if name == "no board":
                check(web["status"] == 1 and "PIC.PCX" not in web["files"] and "No Video Signal Detected" in web["console"],
                      "no board: the driver's message, status 1 and no file")

        # Keys typed on the page reach the program's waits: the summary
        # waits (the canvas in text mode) until the Enter button is pressed.
        def press_enter_at_summary(d):
            wait_for(d, "return document.getElementById('console').textContent.includes('Press any key')", 10, "the summary")
            text = wait_for(d, "const t = (() => {" + LIT_PIXELS + "})(); return t[2] > 5000 && t", 2, "the summary on the monitor")
            time.sleep(0.5)
            check(text[:2] == [640, 400] and d.execute_script("return window.lumi.running"),
                  f"keys from the page: the run went on without a key, or the monitor is not in text mode: {text}")
            if args.screenshots:
                d.save_screenshot(os.path.join(args.screenshots, "web-text.png"))
            d.find_element("id", "key-enter").click()
            if args.screenshots:
                wait_for(d, "return document.getElementById('status').textContent.startsWith('mode 13h')", 10, "mode 13h")
                time.sleep(4)
                d.save_screenshot(os.path.join(args.screenshots, "web-capture.png"))

        typed = page_run(driver, {"keys": "page"}, press_enter_at_summary, "realtime" if args.screenshots else "max")
        check(typed["status"] == 0 and "PIC.PCX" in typed["files"], "keys from the page: the capture did not end with a file")
        # The driver set text mode 3 again at its end: the monitor shows
        # the text screen, empty but for the cursor.
        end = driver.execute_script(LIT_PIXELS)
        status = driver.find_element("id", "status").text
        check(end[:2] == [640, 400] and status.startswith("mode 03h") and status.endswith("ended"),
              f"the monitor at the end is not the text screen: {end} {status!r}")
        if args.screenshots:
            driver.execute_script("document.getElementById('results').scrollIntoView()")
            driver.save_screenshot(os.path.join(args.screenshots, "web-end.png"))

        # Stop ends the run as an interrupted run: status 1, no picture saved.
        def stop_mid_capture(d):
            wait_for(d, "return document.getElementById('status').textContent.startsWith('mode 13h')", 10, "the capture")
            d.find_element("id", "stop").click()

        stopped = page_run(driver, {}, stop_mid_capture, "realtime")
        check(stopped["status"] == 1 and "PIC.PCX" not in stopped["files"] and stopped["seconds"] < 10,
              f"Stop: status {stopped['status']} after {stopped['seconds']:.1f} s, files {sorted(stopped['files'])}")

        # The speed control turned during a run: begun at the card's pace,
        # the capture ends at once at max, with the same file.
        def speed_up_mid_capture(d):
            wait_for(d, "return document.getElementById('status').textContent.startsWith('mode 13h')", 10, "the capture")
            d.execute_script("const s = document.getElementById('speed'); s.value = 'max';"
                             "s.dispatchEvent(new Event('change'));")

        sped = page_run(driver, {}, speed_up_mid_capture, "realtime")
        check(sped["status"] == 0 and sped["seconds"] < 6 and sped["files"].get("PIC.PCX") == default_pcx,
              f"speed turned to max: status {sped['status']} after {sped['seconds']:.1f} s")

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


if __name__ == "__main__":
    main()
