#!/usr/bin/python3
"""The web page in headless Chromium, through its own controls, from the disk.

Plays the built-in song and MIDI files (one with odd options, a five-track
RMI file, the same played as written and in tune and on its instruments
and the drum kit, the built-in song's MIDI
file normalized, a gzip-compressed file of two members, a broken file, a
broken gzip stream and one too large once decompressed), pressing Play from the keyboard, and requires, for
each, that the page says what the native program says on standard error,
and that its downloads, raw and WAV, are the very bytes the native `render`
and `render_midi` write for the same input and options. The built-in song
must be heard: the samples played go on growing. A broken file plays
nothing and shows its one error line (a broken gzip stream with the
browser's reason in place of zlib's, one too large once decompressed in
the native words); a bad option plays nothing and shows
what render_midi says of it. Prints the page's render time beside the
native program's, measured in the same run, for comparison only.

  page_test.py --site DIR --native DIR --work DIR [--chromium PATH]
               [--chromedriver PATH] [--screenshot PNG]
"""
import argparse
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import threading
import time

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common import utils
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    sys.exit(f"page_test: Selenium is missing ({error}): sudo apt-get install -y python3-selenium, "
             f"and run this with Debian's /usr/bin/python3")

# Each case: its name, the MIDI file the page opens (None: the built-in
# song), and render_midi's options as its command line takes them.
CASES = [
    ("built-in song", None, []),
    ("odd options", "odd.mid", ["--shift", "7", "--percussion", "--fold-octaves", "--tail", "999"]),
    ("five-track RMI file", "band.rmi", []),
    ("played as written, in tune", "band.rmi", ["--expressive", "--voices", "24", "--in-tune"]),
    ("on its instruments and the drum kit", "band.rmi", ["--instruments", "--normalize"]),
    ("normalized", "song.mid", ["--normalize"]),
    ("gzip-compressed, two members", "band.rmi.gz", ["--gain", "-2.5", "--cut"]),
    ("a piece with no notes, as silence", "silent.mid", []),
    ("broken file", "broken.mid", []),
    ("broken gzip stream", "broken.mid.gz", []),
    ("gzip stream too large once decompressed", "huge.mid.gz", []),
    ("bad option", "band.rmi", ["--tail", "0"]),
    ("options that do not go together", "band.rmi", ["--voices", "8"]),
]

# The page decompresses with the browser's decompressor, whose reason for a
# broken stream is its own: the lines are compared up to it.
BROKEN_GZIP = ": broken gzip stream: "


def up_to_reason(lines):
    return [line.split(BROKEN_GZIP)[0] + BROKEN_GZIP if BROKEN_GZIP in line else line for line in lines]

FAILURES = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        FAILURES.append(what)
    return condition


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run_native(command, cwd):
    """Runs a native program; returns its stdout, its stderr's lines, its exit status and seconds."""
    started = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return done.stdout, done.stderr.decode().splitlines(), done.returncode, time.perf_counter() - started


def find_program(given, names, package):
    if given:
        return given
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    sys.exit(f"page_test: no {names[0]} on PATH: sudo apt-get install -y {package}, or name it with "
             f"--{names[0]}")


class LoopbackService(Service):
    """chromedriver, reached at 127.0.0.1: a machine without /etc/hosts may not know "localhost"."""

    @property
    def service_url(self):
        return f"http://127.0.0.1:{self.port}"

    def is_connectable(self):
        return utils.is_connectable(self.port, "127.0.0.1")


def start_browser(args, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = find_program(args.chromium, ["chromium", "chromium-browser"], "chromium")
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
                 "--remote-debugging-pipe", "--window-size=1000,1300",
                 "--user-data-dir=" + os.path.join(args.work, "profile")]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    service = LoopbackService(find_program(args.chromedriver, ["chromedriver"], "chromium-driver"),
                              log_path=os.path.join(args.work, "chromedriver.log"))
    browser = webdriver.Chrome(service=service, options=options)
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return browser


def download(browser, button, path):
    """Clicks a download button; returns the bytes of the file it saves at `path`."""
    if os.path.exists(path):
        os.remove(path)
    browser.find_element(By.ID, button).send_keys(Keys.ENTER)
    WebDriverWait(browser, 30).until(lambda _: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
    with open(path, "rb") as f:
        return f.read()


def set_options(browser, options):
    """Sets the page's option controls to `options`, every other one cleared."""
    given = {}
    i = 0
    while i < len(options):
        control = browser.find_element(By.CSS_SELECTOR, f'#options input[data-flag="{options[i]}"]')
        takes_value = control.get_attribute("type") == "text"
        given[options[i]] = options[i + 1] if takes_value else True
        i += 2 if takes_value else 1
    for control in browser.find_elements(By.CSS_SELECTOR, "#options input"):
        flag = control.get_attribute("data-flag")
        if control.get_attribute("type") == "text":
            control.clear()
            if flag in given:
                control.send_keys(given[flag])
        elif control.is_selected() != (flag in given):
            control.send_keys(Keys.SPACE)


def played(browser):
    return int(browser.find_element(By.ID, "app").get_attribute("data-played-samples"))


def help_options(render_midi):
    """render_midi's options as its --help lists them: {flag with its value: help}, --wav, --help and -- aside
    (the page's Download WAV is --wav)."""
    text = subprocess.run([render_midi, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
    lines = text.split("\nOptions:\n")[1].split("\n\n")[0].splitlines()
    options = {}
    for line in lines:
        words = line.split()
        value = len(words) > 1 and words[1].isupper()
        flag = " ".join(words[:2] if value else words[:1])
        if words[0] not in ("--wav", "--help", "--"):
            options[flag] = " ".join(words[2 if value else 1:])
    return options


def loads_nothing_from_elsewhere(browser, how):
    requests = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => !(location.origin !== 'null' && n.startsWith(location.origin + '/'))"
        " && !/^(file|blob|data):/.test(n))")
    check(requests == [], f"{how}, the page loads nothing from elsewhere ({requests})")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--chromium", default=os.environ.get("CHROMIUM", ""))
    parser.add_argument("--chromedriver", default=os.environ.get("CHROMEDRIVER", ""))
    parser.add_argument("--screenshot", help="where to save a picture of the page playing the RMI file")
    args = parser.parse_args()
    args.native, args.work = os.path.abspath(args.native), os.path.abspath(args.work)

    render = os.path.join(args.native, "project", "render")
    render_midi = os.path.join(args.native, "project", "render_midi")
    cases_dir = os.path.join(args.work, "cases")
    downloads = os.path.join(args.work, "downloads")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(cases_dir)
    os.makedirs(downloads)
    subprocess.run([os.path.join(args.native, "write_web_cases"), cases_dir], check=True)
    subprocess.run([os.path.join(args.native, "project", "write_song_midi"), os.path.join(cases_dir, "song.mid")],
                   check=True)

    browser = start_browser(args, downloads)
    try:
        browser.get("file://" + os.path.abspath(os.path.join(args.site, "index.html")))
        WebDriverWait(browser, 30).until(lambda b: b.find_element(By.ID, "play").is_enabled())
        unlabelled = browser.execute_script(
            "return [...document.querySelectorAll('input, button')]"
            ".filter(e => !(e.labels && e.labels.length) && !e.textContent.trim()).map(e => e.id)")
        check(unlabelled == [], f"every control is labelled (unlabelled: {unlabelled})")
        shown = browser.execute_script(
            "return [...document.querySelectorAll('#options input')].map(e => e.labels[0].textContent)")
        listed = [f"{flag} {text}" for flag, text in help_options(render_midi).items()]
        check(shown == listed, f"the page offers every option of render_midi, labelled as its --help lists it "
              f"({len(listed)} of them" + ("" if shown == listed else f"; the page's: {shown}; --help's: {listed}") + ")")

        for name, midi, options in CASES:
            print(f"== {name}" + (f": {midi} {' '.join(options)}" if midi else ""), flush=True)
            if midi is None:
                native_raw, native_lines, native_status, native_seconds = run_native([render], cases_dir)
                built_in_raw = native_raw
                native_wav, _, _, _ = run_native([render_midi, "--wav", "song.mid"], cases_dir)
                browser.find_element(By.ID, "source-built-in").send_keys(Keys.SPACE)
                base = "song"
            else:
                native_raw, native_lines, native_status, native_seconds = run_native(
                    [render_midi, *options, midi], cases_dir)
                native_wav, _, _, _ = run_native([render_midi, *options, "--wav", midi], cases_dir)
                browser.find_element(By.ID, "file-input").send_keys(os.path.join(cases_dir, midi))
                WebDriverWait(browser, 10).until(
                    lambda b: b.find_element(By.ID, "file-name").text == midi
                    and b.find_element(By.ID, "source-file").is_selected())
                base = os.path.splitext(midi.removesuffix(".gz"))[0]  # piece.mid.gz downloads as piece.wav
            set_options(browser, options)

            browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
            pressed = time.perf_counter()
            first_sound = None
            try:
                while browser.find_element(By.ID, "app").get_attribute("data-render") == "rendering":
                    if first_sound is None and played(browser) > 0:
                        first_sound = time.perf_counter() - pressed
                        rendered_then = float(browser.find_element(By.ID, "progress").get_attribute("value"))
                    time.sleep(0.02)
                    if time.perf_counter() - pressed > 300:
                        raise TimeoutException("the render did not end")
            except TimeoutException as error:
                check(False, f"{name}: {error}")
                continue
            state = browser.find_element(By.ID, "app").get_attribute("data-render")
            messages = browser.find_element(By.ID, "messages").text.splitlines()
            check(up_to_reason(messages) == up_to_reason(native_lines),
                  f"{name}: the page says what the native program says: {messages}")

            if native_status != 0:
                check(state == "refused", f"{name}: refused, as the native program refuses it ({state})")
                if native_status == 1 and BROKEN_GZIP in native_lines[-1]:
                    reason = messages[0].split(BROKEN_GZIP)[-1] if messages else ""
                    check(len(messages) == 1 and messages[0].startswith(f"render_midi: {midi}{BROKEN_GZIP}")
                          and reason != "" and reason != messages[0],
                          f"{name}: one error line, the browser's reason for zlib's ({native_lines[-1]})")
                elif native_status == 1 and midi.endswith(".gz"):
                    check(len(messages) == 1, f"{name}: one error line")
                elif native_status == 1:
                    check(len(messages) == 1 and "at byte" in messages[0], f"{name}: one error line with its offset")
                time.sleep(0.5)
                check(played(browser) == 0, f"{name}: nothing played")
                check(not browser.find_element(By.ID, "download-raw").is_enabled(), f"{name}: nothing to download")
                continue

            check(state == "done", f"{name}: rendered ({state})")
            if "--normalize" in options:
                check(any("--normalize chose --gain" in line for line in messages)
                      and not any("clipped" in line for line in messages),
                      f"{name}: the page says the gain it chose, and nothing clipped")
            if midi is None:
                clock = "return audio.context.currentTime"
                before, clock_before = played(browser), browser.execute_script(clock)
                time.sleep(0.5)
                after, clock_after = played(browser), browser.execute_script(clock)
                check(after > before > 0 and clock_after > clock_before,
                      f"{name}: the audio clock advances ({clock_before:.2f} s then {clock_after:.2f} s), "
                      f"and the samples played with it ({before} then {after})")
            raw = download(browser, "download-raw", os.path.join(downloads, base + ".raw"))
            wav = download(browser, "download-wav", os.path.join(downloads, base + ".wav"))
            shown = browser.find_element(By.ID, "sha256").text
            check(sha256(raw) == sha256(native_raw), f"{name}: raw download {sha256(raw)} is the native bytes, "
                  f"{len(raw)} of them")
            check(sha256(wav) == sha256(native_wav), f"{name}: WAV download is the native WAV file")
            check(shown == sha256(native_raw), f"{name}: the page shows the stream's SHA-256")
            print(f"      render time: page {browser.find_element(By.ID, 'render-time').text}; "
                  f"native {native_seconds:.2f} s (whole program); first sound "
                  + (f"{first_sound:.2f} s after Play, {100 * rendered_then:.0f}% rendered"
                     if first_sound is not None else "after the render"), flush=True)
            if args.screenshot and name == "five-track RMI file":
                browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
                WebDriverWait(browser, 30).until(lambda b: played(b) > 8 * 31250)
                browser.set_window_size(1000, browser.execute_script("return document.body.scrollHeight") + 140)
                browser.save_screenshot(args.screenshot)
                browser.find_element(By.ID, "stop").send_keys(Keys.ENTER)

        loads_nothing_from_elsewhere(browser, "from the disk")

        # The same page from a static file server on this machine: the
        # built-in song's stream is the same.
        handler = functools.partial(QuietHandler, directory=os.path.abspath(args.site))
        with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
            threading.Thread(target=server.serve_forever, daemon=True).start()
            browser.get(f"http://127.0.0.1:{server.server_port}/index.html")
            WebDriverWait(browser, 30).until(lambda b: b.find_element(By.ID, "play").is_enabled())
            browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
            WebDriverWait(browser, 120).until(
                lambda b: b.find_element(By.ID, "app").get_attribute("data-render") != "rendering")
            shown = browser.find_element(By.ID, "sha256").text
            check(shown == sha256(built_in_raw),
                  f"served over http, the page plays the built-in song's bytes ({shown})")
            server.shutdown()

        loads_nothing_from_elsewhere(browser, "served")
    finally:
        browser.quit()

    print("page_test: " + ("every check passed" if not FAILURES else "failed: " + "; ".join(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
