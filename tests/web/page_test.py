#!/usr/bin/python3
"""The web page in headless Chromium, through its own controls, from the disk.

Plays the built-in song, the same with an option (from its own MIDI file),
and MIDI files (one with odd options, a five-track RMI file, the same played
as written and in tune, and on its instruments and the drum kit normalized,
the built-in song's MIDI file normalized, a gzip-compressed file of two
members, a broken file, a broken gzip stream and one too large once
decompressed), pressing Play from the keyboard, and
requires, for each, that the page says what the native program says on
standard error, and that its downloads, raw and WAV, are the very bytes the
native `render` and `render_midi` write for the same input and options. The
built-in song must be heard: the samples played go on growing; it pauses,
seeks by the keyboard and a click on the roll without a second render, and
Stop leaves the focus on Play. A broken file plays nothing and shows its
one error line (a broken gzip stream with the browser's reason in place of
zlib's, one too large once decompressed in the native words); a bad option
plays nothing and shows what render_midi says of it. Prints, for the
built-in song, the page's render time over native `render`'s through two
lanes of vector exp and sin (RENDER_MATH=sse4), the width of the page's own.

Beside those: Play, the source and the roll on the first screen at a
phone's size and a desktop's (screenshots of both in the work folder); no
serious or critical axe-core violation at rest, while playing, after a
render and while playing live; a refused file after a song clears the
song's roll, playhead and length; a file dropped while one plays stops it,
plays and names the new one; a take played on the computer keyboard, one from MIDI inputs (a
test double of Web MIDI: a second live play plays each message once, an
input connected while it plays plays, one unplugged lets go of its note),
and one through the interface, with the pedal and MIDI messages, render
natively to the SHA-256 the page shows for the bytes it played; without
Web MIDI, or refused it, the page says why and the keyboard plays; seeks
through the interface's play(), forward and back, in an hour-long piece
and one on the expressive bank, hand the audio the native bytes at each
point, and the stream's SHA-256 after them is the native one (the time of
each seek back printed); the interface as a classic script and as an ES module, with nothing internal
in what it hands out; and the memory of Chromium's processes over three
plays of an hour-long piece and a play of a 14-hour one. Prints the page's
render time beside the native program's, the key-to-sound latency with its
parts, what a live render quantum costs in the worklet (a live session
counts a quantum held past its length as late) and the memory figures.

  page_test.py --site DIR --native DIR --work DIR --axe AXE.min.js
               [--chromium PATH] [--chromedriver PATH] [--screenshot PNG]
"""
import argparse
import base64
import functools
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.common.action_chains import ActionChains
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
    ("built-in song with an option, from its MIDI file", None, ["--gain", "-3"]),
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


def run_native(command, cwd, env=None):
    """Runs a native program; returns its stdout, its stderr's lines, its exit status and seconds."""
    started = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          env=None if env is None else {**os.environ, **env})
    return done.stdout, done.stderr.decode().splitlines(), done.returncode, time.perf_counter() - started


# The native path the page's speed is compared with: two lanes of glibc's
# vector exp and sin, the width of WebAssembly's SIMD, which the page's
# `poly` path computes with its own polynomials.
NATIVE_TWO_LANES = "sse4"


def page_to_native(browser, render, cwd):
    """Prints the page's render time of the built-in song over native `render`'s through NATIVE_TWO_LANES, the
    median of three runs made just after it, for comparison only."""
    page = float(browser.find_element(By.ID, "render-time").text.split(" s ")[0])
    runs = [run_native([render], cwd, {"RENDER_MATH": NATIVE_TWO_LANES}) for _ in range(3)]
    if any(status != 0 for _, _, status, _ in runs):
        print(f"      page-to-native: no RENDER_MATH={NATIVE_TWO_LANES} here ({runs[0][1]})", flush=True)
        return
    native = sorted(seconds for _, _, _, seconds in runs)[1]
    print(f"      page-to-native ratio {page / native:.2f}: the page {page:.2f} s, "
          f"RENDER_MATH={NATIVE_TWO_LANES} render {native:.2f} s (whole program, median of 3)", flush=True)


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
                 "--remote-debugging-pipe", f"--window-size={DESKTOP[0]},{DESKTOP[1]}",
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
    """Sets the page's option controls to `options`, every other one cleared, opening their disclosure."""
    if browser.find_element(By.ID, "options-box").get_attribute("open") is None:
        browser.find_element(By.CSS_SELECTOR, "#options-box summary").send_keys(Keys.ENTER)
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


def stop_playing(browser):
    """Presses Stop if something plays: a file opened while one plays would play at once."""
    stop = browser.find_element(By.ID, "stop")
    if stop.is_enabled():
        stop.send_keys(Keys.ENTER)
        WebDriverWait(browser, 10).until(lambda b: b.find_element(By.ID, "app").get_attribute("data-playing")
                                         == "stopped")


def played(browser):
    return int(browser.find_element(By.ID, "app").get_attribute("data-played-samples"))


# render_midi's options of where the bytes go and what is played, which the
# page has as buttons of its own (Play, the built-in song, the downloads) or
# not at all (a sound card by name, -q): not offered as options, though its
# command line takes them, and sets them aside, so that its usage lines are
# the program's.
NATIVE_ONLY = ("--play", "--device NAME", "--song", "--output FILE", "--quiet")


def help_options(render_midi):
    """render_midi's options as its --help lists them: {flag with its value: help}, a help that goes on over
    lines joined, those the page leaves to the command line or has buttons for aside (--wav is its Download
    WAV)."""
    text = subprocess.run([render_midi, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
    lines = text.split("\nOptions:\n")[1].split("\n\n")[0].splitlines()
    column = re.match(r"^\s+\S.*?\s{2,}", lines[0]).end()  # where the help starts
    options = {}
    flag = None
    for line in lines:
        if line[:column].strip():
            flag = re.sub(r"^-., ", "", line[:column].strip())
            options[flag] = line[column:].strip()
        else:
            options[flag] += " " + line.strip()
    left_out = ("--wav", *NATIVE_ONLY, "--help", "--version", "--")
    return {flag: help for flag, help in options.items() if flag not in left_out}


def loads_nothing_from_elsewhere(browser, how):
    requests = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => !(location.origin !== 'null' && n.startsWith(location.origin + '/'))"
        " && !/^(file|blob|data):/.test(n))")
    check(requests == [], f"{how}, the page loads nothing from elsewhere ({requests})")


# The screens the first one must show the player on: a phone's, and a desktop's.
PHONE = (390, 844)
DESKTOP = (1280, 900)
SAMPLE_RATE = 31250


def page(browser, attribute):
    return browser.find_element(By.ID, "app").get_attribute(attribute)


def open_file(browser, path):
    browser.find_element(By.ID, "file-input").send_keys(path)
    name = os.path.basename(path)
    WebDriverWait(browser, 10).until(lambda b: b.find_element(By.ID, "file-name").text == name
                                     and b.find_element(By.ID, "source-file").is_selected())


def first_screen(browser, work, when):
    """The source, Play and the roll within the first screen at a phone's size and a desktop's; a screenshot
    of each in `work`."""
    for width, height in (PHONE, DESKTOP):
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
        browser.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.3)
        bottoms = browser.execute_script("""
            const bottom = (e) => Math.round(e.getBoundingClientRect().bottom);
            return {source: bottom(document.querySelector('label[for=file-input]')),
                    play: bottom(document.getElementById('play')),
                    roll: Math.round(document.getElementById('roll-box').getBoundingClientRect().top) + 100};""")
        shot = os.path.join(work, f"first-screen-{when.replace(' ', '-')}-{width}x{height}.png")
        browser.save_screenshot(shot)
        check(all(0 < y <= height for y in bottoms.values()),
              f"{when}, at {width} x {height} the source, Play and 100 px of the roll are on the first screen "
              f"(their bottoms at {bottoms}); {shot}")
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def axe_check(browser, axe, when):
    """No serious or critical violation axe-core finds in the page."""
    browser.execute_script(axe)
    found = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        axe.run(document, {resultTypes: ['violations']}).then(
          (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                                  .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
          (e) => done(['axe failed: ' + e]));""")
    check(found == [], f"{when}, axe-core finds no serious or critical violation ({found})")


def pause_and_seek(browser):
    """Pause holds the position; the arrow keys and a click on the roll move it, without a second render;
    Stop leaves the focus on Play."""
    sha_before = browser.find_element(By.ID, "sha256").text
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)  # Pause
    WebDriverWait(browser, 5).until(lambda b: page(b, "data-playing") == "paused")
    time.sleep(0.3)
    held = played(browser)
    time.sleep(0.6)
    check(played(browser) == held, f"paused, the position holds ({held} then {played(browser)})")
    roll = browser.find_element(By.ID, "roll-box")
    roll.send_keys(Keys.ARROW_RIGHT)
    WebDriverWait(browser, 5).until(lambda b: played(b) >= held + 5 * SAMPLE_RATE)
    check(played(browser) == held + 5 * SAMPLE_RATE and page(browser, "data-playing") == "paused",
          f"the right arrow on the roll moves 5 s on, still paused ({held} to {played(browser)})")
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)  # Resume
    time.sleep(0.6)
    check(played(browser) > held + 5 * SAMPLE_RATE, f"resumed, it plays on from there ({played(browser)})")
    # A click at three quarters of the roll's width: the piece's three quarters.
    browser.execute_script("arguments[0].scrollLeft = arguments[0].scrollWidth", roll)
    canvas = browser.find_element(By.ID, "roll")
    width = int(canvas.get_attribute("width"))
    browser.execute_script("""
        const [box, canvas, x] = arguments;
        const r = canvas.getBoundingClientRect();
        box.dispatchEvent(new MouseEvent('click', {clientX: r.left + x, clientY: r.top + 20, bubbles: true}));""",
                           roll, canvas, 0.75 * width)
    time.sleep(0.8)
    at = played(browser)
    check(0.7 * 130 * SAMPLE_RATE < at < 0.8 * 130 * SAMPLE_RATE,
          f"a click on the roll's three quarters plays from there ({at / SAMPLE_RATE:.1f} s of 130 s)")
    check(page(browser, "data-render") == "done" and browser.find_element(By.ID, "sha256").text == sha_before,
          "pause and seeks render nothing again: the stream's render and SHA-256 stay")
    stop = browser.find_element(By.ID, "stop")
    stop.send_keys(Keys.ENTER)
    WebDriverWait(browser, 5).until(lambda b: page(b, "data-playing") == "stopped")
    focused = browser.execute_script("return document.activeElement.id")
    check(focused == "play", f"after Stop, the focus is on Play, not lost ({focused or 'the page'})")
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)  # plays on while the downloads are made
    WebDriverWait(browser, 10).until(lambda b: page(b, "data-playing") == "playing")


def shown_piece(browser):
    return browser.execute_script("""
        const canvas = document.getElementById('roll');
        return {length: document.getElementById('length').textContent, canvas: canvas.width,
                playhead: !document.getElementById('playhead').hidden, played: document.getElementById('app').dataset.playedSamples,
                wav: !document.getElementById('download-wav').disabled, status: document.getElementById('status').textContent,
                command: document.getElementById('command').textContent, name: document.getElementById('file-name').textContent};""")


def refusal_after_song(browser, cases_dir):
    """A refused file after the built-in song leaves nothing of the song on show."""
    stop_playing(browser)
    set_options(browser, [])
    browser.find_element(By.ID, "source-built-in").send_keys(Keys.SPACE)
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
    WebDriverWait(browser, 60).until(lambda b: page(b, "data-render") == "done" and played(b) > 0)
    song = shown_piece(browser)
    stop_playing(browser)
    open_file(browser, os.path.join(cases_dir, "broken.mid"))
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
    WebDriverWait(browser, 30).until(lambda b: page(b, "data-render") == "refused")
    after = shown_piece(browser)
    check(song["playhead"] and song["length"] != "–" and not after["playhead"] and after["length"] == "–"
          and after["canvas"] < song["canvas"] and after["played"] == "0" and not after["wav"],
          f"the song's roll, playhead, length and downloads go with the refusal (song {song}; refused {after})")


def drop_while_playing(browser, cases_dir, downloads, render_midi):
    """A file dropped while another plays stops it and plays the new one, named by every control."""
    set_options(browser, [])
    open_file(browser, os.path.join(cases_dir, "band.rmi"))
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
    WebDriverWait(browser, 30).until(lambda b: page(b, "data-render") == "done" and played(b) > 2 * SAMPLE_RATE)
    band = shown_piece(browser)
    with open(os.path.join(cases_dir, "odd.mid"), "rb") as f:
        dropped = base64.b64encode(f.read()).decode()
    browser.execute_script("""
        const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
        const files = new DataTransfer();
        files.items.add(new File([bytes], 'odd.mid'));
        document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));""",
                           dropped)
    WebDriverWait(browser, 30).until(lambda b: "odd.mid" in shown_piece(b)["command"]
                                     and page(b, "data-render") == "done" and page(b, "data-playing") == "playing")
    odd = shown_piece(browser)
    inputs = browser.execute_script("return [...document.getElementById('file-input').files].map((f) => f.name)")
    check(odd["name"] == "odd.mid" and "odd.mid" in odd["status"] and inputs == ["odd.mid"]
          and odd["length"] != band["length"] and played(browser) < 11 * SAMPLE_RATE,
          f"the dropped file plays in place of the one playing, and every control names it "
          f"(radio {odd['name']}, file input {inputs}, status {odd['status']!r}, length {odd['length']} "
          f"where band.rmi's was {band['length']})")
    raw = download(browser, "download-raw", os.path.join(downloads, "odd.raw"))
    native, _, _, _ = run_native([render_midi, "odd.mid"], cases_dir)
    check(raw == native, f"its download, odd.raw, is the dropped file's native bytes ({len(raw)} bytes)")
    stop_playing(browser)


# The keyboard take: (key, seconds held, seconds after) of the computer
# keyboard's keys, a chord, an octave up, and notes held into their sustain,
# whose release falls across the bank's blocks.
TAKE = [("a", 0.15, 0.05), ("s", 0.15, 0.05), ("d", 1.2, 0.1), ("g", 0.05, 0.3), ("x", 0, 0),
        ("adg", 0.9, 0.2), ("k", 0.1, 0.0), ("j", 0.1, 0.0), ("z", 0, 0), ("z", 0, 0), ("h", 1.5, 0.4)]


# The parts of a note's latency, as the page keeps them (web/page.js).
LATENCY_PARTS = ["to the performer (the messages)", "the wait for the audio's render (the rest)",
                 "the performer's lookahead", "the audio's render to the output (the device's own latency among it)"]


def keyboard_take(browser, axe, downloads, render_midi):
    """Plays live from the keyboard, then renders the take natively: the same SHA-256 as the bytes played."""
    set_options(browser, ["--shift", "-5", "--in-tune"])
    browser.find_element(By.ID, "live").send_keys(Keys.ENTER)
    WebDriverWait(browser, 10).until(lambda b: page(b, "data-live") == "on")
    actions = ActionChains(browser)
    for keys, hold, rest in TAKE:
        for key in keys:
            actions.key_down(key)
        actions.pause(hold)
        for key in keys:
            actions.key_up(key)
        actions.pause(rest)
    actions.perform()
    axe_check(browser, axe, "playing live")
    latency = browser.find_element(By.ID, "live-latency")
    heard = json.loads(latency.get_attribute("data-milliseconds") or "[]")
    underruns = latency.get_attribute("data-underruns")
    late = latency.get_attribute("data-late")
    quantum = json.loads(latency.get_attribute("data-quantum-milliseconds") or "{}")
    device = float(latency.get_attribute("data-device-milliseconds") or "nan")
    parts = json.loads(latency.get_attribute("data-parts") or "[]")
    browser.find_element(By.ID, "live").send_keys(Keys.ENTER)  # Stop live play: the take
    WebDriverWait(browser, 20).until(lambda b: b.find_element(By.ID, "take-sha256").text != "–")
    shown = browser.find_element(By.ID, "take-sha256").text
    midi = download(browser, "download-take", os.path.join(downloads, "take.mid"))
    native, lines, status, _ = run_native([render_midi, "--shift", "-5", "--in-tune", "--expressive", "take.mid"],
                                          downloads)
    notes = sum(len(keys) for keys, _, _ in TAKE if keys not in ("x", "z"))
    check(status == 0 and sha256(native) == shown and lines[0].startswith(f"render_midi: {notes} notes"),
          f"the keyboard take, {notes} notes, renders natively (render_midi --shift -5 --in-tune --expressive "
          f"take.mid) to the SHA-256 the page shows for the bytes it played ({shown}; native {sha256(native)}, "
          f"{len(native)} bytes; {lines[:1]})")
    heard.sort()
    if heard:
        middle = heard[len(heard) // 2]
        print(f"      key to sound, {len(heard)} notes: median {middle:.1f} ms at the output as Chromium times it "
              f"(getOutputTimestamp), from {heard[0]:.1f} to {heard[-1]:.1f} ms; of it {device:.1f} ms the output "
              f"device's own latency (outputLatency); {underruns} render quanta found nothing waiting",
              flush=True)
    if parts:
        medians = [sorted(column)[len(column) // 2] for column in zip(*parts)]
        print("      its parts, each a median: " + "; ".join(
            f"{name} {value:.1f} ms" for name, value in zip(LATENCY_PARTS, medians)), flush=True)
    if quantum:
        print(f"      a render quantum made in the worklet, over {quantum.get('quanta')}: a mean of "
              f"{quantum.get('mean', 0):.3f} ms, at most {quantum.get('max')} ms (whole ms, Date.now()), of its "
              f"{1000 * 128 / SAMPLE_RATE:.1f} ms; {late} late", flush=True)
    check(len(heard) == notes, f"every note played was heard, its latency timed ({len(heard)} of {notes})")


# A test double of Web MIDI, installed before the page's scripts run, which
# headless Chromium denies: each requestMIDIAccess() resolves to an access
# of its own whose inputs are the devices connected, each device an input
# object in every access, as Chromium hands them out; window.midiDouble
# connects and unplugs devices (each access's onstatechange told) and plays
# MIDI messages on them (each input's onmidimessage handed the bytes).
MIDI_DOUBLE = r"""(() => {
  const devices = new Map();  // id -> name, of the devices connected
  const accesses = [];
  let requests = 0;
  class Input extends EventTarget {
    constructor(id, name) {
      super();
      Object.assign(this, {id, name, type: 'input', manufacturer: 'page_test', state: 'connected', connection: 'open',
                           onmidimessage: null, onstatechange: null});
    }
  }
  class Access extends EventTarget {
    constructor() {
      super();
      Object.assign(this, {inputs: new Map(), outputs: new Map(), sysexEnabled: false, onstatechange: null});
      for (const [id, name] of devices) this.inputs.set(id, new Input(id, name));
    }
    changed(input) {
      const event = new Event('statechange');
      event.port = input;
      if (this.onstatechange) this.onstatechange(event);
      this.dispatchEvent(event);
    }
  }
  window.midiDouble = {
    get requests() { return requests; },
    connect(id, name) {
      devices.set(id, name);
      for (const access of accesses) {
        const input = new Input(id, name);
        access.inputs.set(id, input);
        access.changed(input);
      }
    },
    // Chromium keeps an unplugged input in the access's map, disconnected.
    unplug(id) {
      devices.delete(id);
      for (const access of accesses) {
        const input = access.inputs.get(id);
        Object.assign(input, {state: 'disconnected', connection: 'closed'});
        access.changed(input);
      }
    },
    send(id, bytes) {
      for (const access of accesses) {
        const input = access.inputs.get(id);
        if (!input || input.state !== 'connected' || !input.onmidimessage) continue;
        const event = new Event('midimessage');
        event.data = new Uint8Array(bytes);
        input.onmidimessage(event);
      }
    },
  };
  window.midiDouble.connect('keyboard-1', 'Test keyboard');
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {configurable: true, writable: true, value() {
    ++requests;
    const access = new Access();
    accesses.push(access);
    return Promise.resolve(access);
  }});
})();"""

# The phrase played on the double, in the page: the pedal down, three
# notes on the first keyboard, one on a second keyboard connected while
# live play is on, held as that is unplugged, the pedal up, and a note
# ended by a note-on of velocity 0; a clock message, which plays nothing.
MIDI_PHRASE = """
  const done = arguments[arguments.length - 1];
  const m = window.midiDouble;
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const inputs = () => document.getElementById('midi-inputs').textContent;
  (async () => {
    const before = inputs();
    m.connect('keyboard-2', 'Second keyboard');
    await wait(50);
    const connected = inputs();
    m.send('keyboard-1', [0xb0, 64, 127]);
    for (const [note, hold] of [[60, 120], [64, 120], [67, 400]]) {
      m.send('keyboard-1', [0x90, note, 96]);
      await wait(hold);
      m.send('keyboard-1', [0x80, note, 0]);
      await wait(40);
    }
    m.send('keyboard-2', [0x91, 72, 80]);
    await wait(300);
    m.unplug('keyboard-2');
    await wait(300);
    const unplugged = inputs();
    m.send('keyboard-1', [0xb0, 64, 0]);
    m.send('keyboard-1', [0xf8]);
    m.send('keyboard-1', [0x90, 62, 100]);
    await wait(500);
    m.send('keyboard-1', [0x90, 62, 0]);
    await wait(100);
    done({before, connected, unplugged, requests: m.requests});
  })().catch((e) => done({error: String(e.stack)}));"""
MIDI_PHRASE_NOTES = 5
UNPLUGGED_NOTE = (1, 72)  # channel (from 0) and key held on the keyboard unplugged
LAST_NOTE = 62


def take_events(midi):
    """The channel messages of a one-track Standard MIDI File, in order: (status, key, value)."""
    at = 14 + 8  # the header chunk, then the track's
    status = 0
    events = []
    while at < len(midi):
        while midi[at] & 0x80:  # the delta time
            at += 1
        at += 1
        if midi[at] == 0xff:
            length = midi[at + 2]  # the take's meta events are short
            at += 3 + length
            continue
        if midi[at] & 0x80:
            status = midi[at]
            at += 1
        size = 1 if status >> 4 in (0xc, 0xd) else 2
        events.append((status, *midi[at:at + size]))
        at += size
    return events


def live_on(browser):
    browser.find_element(By.ID, "live").send_keys(Keys.ENTER)
    WebDriverWait(browser, 10).until(lambda b: page(b, "data-live") == "on")


def live_take(browser, downloads, render_midi, options):
    """Ends live play; returns the SHA-256 the page shows, and the take's file with its native render and lines."""
    browser.find_element(By.ID, "live").send_keys(Keys.ENTER)
    WebDriverWait(browser, 20).until(lambda b: b.find_element(By.ID, "take-sha256").text != "–"
                                     and page(b, "data-live") == "off")
    shown = browser.find_element(By.ID, "take-sha256").text
    midi = download(browser, "download-take", os.path.join(downloads, "take.mid"))
    native, lines, status, _ = run_native([render_midi, *options, "--expressive", "take.mid"], downloads)
    return shown, midi, native if status == 0 else b"", lines


def midi_take(browser, downloads, render_midi):
    """Plays live from MIDI inputs, the Web MIDI double's, through the page's own control: a second live play
    asks for no second access and plays each message once, an input connected after the start plays, one
    unplugged lets go of its note at once; the take renders natively to the SHA-256 the page shows."""
    options = ["--in-tune"]
    set_options(browser, options)
    live_on(browser)
    browser.find_element(By.ID, "live").send_keys(Keys.ENTER)  # a live play with nothing played
    WebDriverWait(browser, 10).until(lambda b: page(b, "data-live") == "off")
    live_on(browser)
    found = browser.execute_async_script(MIDI_PHRASE)
    check(found.get("before") == "MIDI inputs: Test keyboard."
          and found.get("connected") == "MIDI inputs: Test keyboard, Second keyboard."
          and found.get("unplugged") == "MIDI inputs: Test keyboard.",
          f"the page lists the MIDI inputs, one connected while it plays and one unplugged ({found})")
    check(found.get("requests") == 1, f"two live plays ask for MIDI access once ({found.get('requests')} times)")
    shown, midi, native, lines = live_take(browser, downloads, render_midi, options)
    check(sha256(native) == shown and lines[0].startswith(f"render_midi: {MIDI_PHRASE_NOTES} notes"),
          f"the MIDI take, {MIDI_PHRASE_NOTES} notes each played once, renders natively (render_midi --in-tune "
          f"--expressive take.mid) to the SHA-256 the page shows ({shown}; native {sha256(native)}; {lines[:1]})")
    events = take_events(midi)
    channel, key = UNPLUGGED_NOTE
    ended = [i for i, (s, k, v) in enumerate(events)
             if k == key and (s == 0x80 | channel or (s == 0x90 | channel and v == 0))]
    last = [i for i, (s, k, v) in enumerate(events) if s == 0x90 and k == LAST_NOTE and v > 0]
    check(ended and last and ended[0] < last[0],
          f"the note held on the keyboard unplugged ends as it is unplugged, before the next note ({events})")


# Browsers that give no MIDI input: the script that makes one so before the
# page's run, and what the page must say of it.
MIDI_UNAVAILABLE = [
    ("without Web MIDI", "delete Navigator.prototype.requestMIDIAccess;",
     "MIDI input is unavailable: this browser has no Web MIDI (navigator.requestMIDIAccess). "
     "The computer keyboard plays."),
    ("refusing it", "Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {configurable: true, "
     "value: () => Promise.reject(new DOMException('MIDI is blocked for this page', 'NotAllowedError'))});",
     "MIDI input is unavailable: the browser refused it (NotAllowedError: MIDI is blocked for this page). "
     "The computer keyboard plays."),
]


def load_with(browser, script):
    """Reloads the page with `script` run before its own; returns the script's identifier."""
    added = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": script})["identifier"]
    browser.refresh()
    WebDriverWait(browser, 30).until(lambda b: b.find_element(By.ID, "play").is_enabled())
    return added


def midi_unavailable(browser, downloads, render_midi, double):
    """In a browser with no MIDI input, the page says so and why, and the computer keyboard plays the take.
    Returns the identifier of the double, installed again."""
    for name, script, said in MIDI_UNAVAILABLE:
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": double})
        double = None
        scenario = load_with(browser, script)
        live_on(browser)
        WebDriverWait(browser, 5).until(lambda b: b.find_element(By.ID, "midi-inputs").text != "Asking the browser "
                                        "for MIDI input…")
        told = browser.find_element(By.ID, "midi-inputs").text
        ActionChains(browser).key_down("d").pause(0.3).key_up("d").pause(0.1).perform()
        shown, _, native, lines = live_take(browser, downloads, render_midi, [])
        check(told == said and sha256(native) == shown and lines[0].startswith("render_midi: 1 note"),
              f"{name}, the page says MIDI input is unavailable and why ({told!r}), and the keyboard's take "
              f"renders natively to its SHA-256 ({shown}; {lines[:1]})")
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": scenario})
        double = load_with(browser, MIDI_DOUBLE)
    return double


# How long the interface's check holds one quantum of a live play: far
# past its 4.1 ms, on the worklet's clock of whole milliseconds.
LATE_STALL_MS = 30


def interface(browser, work, render_midi):
    """window.WavetableSynth, nothing internal in what it hands out, every method defined on a refusal, a take
    made through it with the pedal and MIDI messages, and a quantum held too long counted late."""
    found = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        (async () => {
          const w = window.WavetableSynth;
          let info = null;
          const song = await w.render({keep: false, onStart: (i) => { info = Object.keys(i); }}).result;
          const refused = await w.render({midi: new Uint8Array([1, 2, 3]), name: 'junk.mid'}).result;
          let wav;
          try { wav = w.wavFile(refused); } catch (e) { wav = 'threw ' + e; }
          const wait = (ms) => new Promise((r) => setTimeout(r, ms));
          const live = w.live({options: ['--voices', '4']});
          await live.ready;
          live.midiMessage(new Uint8Array([0xb0, 64, 127]));  // the pedal down
          for (const note of [48, 52, 55, 60, 64]) { live.midiMessage(new Uint8Array([0x90, note, 90])); await wait(60); }
          for (const note of [48, 52, 55]) { live.midiMessage(new Uint8Array([0x80, note, 0])); await wait(40); }
          await wait(700);
          live.midiMessage(new Uint8Array([0xb0, 64, 0]));  // lifted: the held notes released
          live.midiMessage(new Uint8Array([0x99, 36, 100]));  // channel 10, not played without --percussion
          live.noteOn(67, 40); await wait(900); live.noteOff(67); live.noteOff(60); live.noteOff(64);
          // A quantum held past its length on purpose: one late more.
          const late = {before: live.late, quantum: live.quantumMilliseconds};
          live.stall(LATE_STALL_MS);
          await wait(300);
          Object.assign(late, {after: live.late, stalled: live.quantumMilliseconds});
          const take = await live.stop();
          done({global: typeof w.render, frozen: Object.isFrozen(w), info, resultKeys: Object.keys(song),
                refusedKeys: Object.keys(refused), wav, late,
                take: {sha256: take.sha256, midi: Array.from(take.midi)}});
        })().catch((e) => done({error: String(e.stack)}));""".replace("LATE_STALL_MS", str(LATE_STALL_MS)))
    check(found.get("global") == "function" and found.get("frozen"), f"window.WavetableSynth is the interface ({found.get('global')})")
    internal = [k for k in (found.get("info") or []) + (found.get("resultKeys") or []) if k == "type"]
    check(found.get("info") and internal == [], f"what onStart and a result hand out holds no internal field "
          f"({found.get('info')}; {found.get('resultKeys')})")
    check(found.get("wav") is None and found.get("refusedKeys") == found.get("resultKeys"),
          f"a refusal has every field of a result, and wavFile() of it is null ({found.get('wav')!r})")
    late = found.get("late") or {}
    before, after = late.get("before"), late.get("after")
    counts = all(isinstance(n, int) and not isinstance(n, bool) and n >= 0 for n in (before, after))
    stalled = late.get("stalled") or {}
    check(counts and after > before and stalled.get("max", 0) >= LATE_STALL_MS
          and stalled.get("quanta", 0) > (late.get("quantum") or {}).get("quanta", 0),
          f"a live session counts its late quanta, a whole number that a quantum held {LATE_STALL_MS} ms "
          f"increases ({before} late before it, {after} after; the slowest quantum {stalled.get('max')} ms)")
    take = found.get("take") or {}
    path = os.path.join(work, "api-take.mid")
    with open(path, "wb") as f:
        f.write(bytes(take.get("midi") or []))
    native, lines, status, _ = run_native([render_midi, "--voices", "4", "--expressive", path], work)
    check(status == 0 and sha256(native) == take.get("sha256"),
          f"a take through the interface, with the pedal and MIDI messages, renders natively to the SHA-256 of "
          f"the bytes played ({take.get('sha256')}; native {sha256(native)}; {lines[-1:]})")


# What a live render quantum costs in the worklet with every voice
# sounding, for the figures beside bench/live_bench's natively: a chord of
# as many notes as voices, struck on every channel but the drum kit's (a
# piano's under --instruments, the live play taking no program change,
# which decays 5 dB a second), timed over a window after it.
QUANTUM_CASES = [[], ["--instruments"], ["--instruments", "--voices", "64"], ["--instruments", "--voices", "4096"]]
QUANTUM_COST = """
  const [options, voices] = arguments;
  const done = arguments[arguments.length - 1];
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    const live = WavetableSynth.live({options});
    await live.ready;
    for (let n = 0, channel = 0; n < voices; ++n, channel = (channel + 1) % 16) {
      if (channel === 9) ++channel;
      live.noteOn(36 + Math.floor(n / 15) % 48, 100, channel);
      if (n % 128 === 127) await wait(10);
    }
    await wait(400);
    const first = {times: live.quantumMilliseconds, late: live.late};
    await wait(1500);
    const last = {times: live.quantumMilliseconds, late: live.late};
    live.cancel();
    done({first, last});
  })().catch((e) => done({error: String(e.stack)}));"""


def live_quantum_cost(browser):
    """Prints what a quantum costs in the worklet with a chord sounding on every voice."""
    for options in QUANTUM_CASES:
        voices = int(options[options.index("--voices") + 1]) if "--voices" in options else 16
        found = browser.execute_async_script(QUANTUM_COST, options, voices)
        first, last = found.get("first"), found.get("last")
        if not first or not last:
            check(False, f"a live play of {voices} voices ({options}) reports its quanta's times ({found})")
            continue
        quanta = last["times"]["quanta"] - first["times"]["quanta"]
        total = last["times"]["mean"] * last["times"]["quanta"] - first["times"]["mean"] * first["times"]["quanta"]
        print(f"      {' '.join(options) or 'the default options'}, {voices} voices sounding: a quantum in a mean of "
              f"{total / max(1, quanta):.3f} ms over {quanta} (to {1 / max(1, quanta):.3f} ms, a whole ms over them), "
              f"of its {1000 * 128 / SAMPLE_RATE:.1f} ms; "
              f"{last['late'] - first['late']} late", flush=True)


# Seeks through the interface's play(): forward to the first fraction of
# the piece, then back to each of the others; after each, the first
# SEEK_KEPT_SAMPLES of the bytes that go to the audio from there are handed
# back (onBytes), with the time from seek() to the first of them; then a
# seek to the last second, and the stream's SHA-256 the play ends with.
SEEK_FRACTIONS = [0.9, 0.7, 0.5, 0.3, 0.1, 0.6]
SEEK_KEPT_SAMPLES = SAMPLE_RATE // 2
SEEKS = """
  const [given, name, options, fractions, kept] = arguments;
  const done = arguments[arguments.length - 1];
  const base64 = (bytes) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
    return btoa(text);
  };
  (async () => {
    const midi = given === null ? null : Uint8Array.from(atob(given), (c) => c.charCodeAt(0));
    let want = null;
    const onBytes = (bytes, offset) => {
      if (want === null || offset !== want.at + want.filled) return;  // bytes from before the seek
      if (want.first === null) want.first = performance.now();
      const n = Math.min(bytes.length, kept - want.filled);
      want.bytes.set(bytes.subarray(0, n), want.filled);
      want.filled += n;
      if (want.filled === kept) {
        want.resolve(want);
        want = null;
      }
    };
    const play = WavetableSynth.play({midi, name, options, onBytes});
    const info = await play.started;
    const seeks = [];
    for (const fraction of fractions) {
      const at = Math.floor(info.samples * fraction);
      const heard = new Promise((resolve) => {
        want = {at, bytes: new Uint8Array(kept), filled: 0, first: null, resolve, asked: performance.now()};
      });
      play.seek(at);
      const got = await heard;
      seeks.push({at, milliseconds: got.first - got.asked, bytes: base64(got.bytes)});
    }
    play.seek(info.samples - 31250);
    const result = await play.result;
    play.stop();
    done({samples: info.samples, seeks, sha256: result.sha256});
  })().catch((e) => done({error: String(e.stack)}));"""

# The pieces sought through: the built-in song (None), as render plays it;
# an hour on the oscillator bank; and a piece played as written on the
# expressive bank, whose places hold its voices.
SEEK_CASES = [(None, []), ("hour.mid", []), ("band.rmi", ["--expressive", "--voices", "24", "--in-tune"])]


def seeks(browser, cases_dir, render_midi):
    """A seek back plays on from a place kept as the piece played, not from its start: the bytes from each seek
    are the native bytes there, and the stream's SHA-256 after them the native one. Prints the seeks' times."""
    browser.set_script_timeout(600)
    for midi, options in SEEK_CASES:
        native, _, _, _ = run_native([render_midi, *options, midi] if midi else [render_midi, "--song"], cases_dir)
        given = None
        if midi:
            with open(os.path.join(cases_dir, midi), "rb") as f:
                given = base64.b64encode(f.read()).decode()
        found = browser.execute_async_script(SEEKS, given, midi, options, SEEK_FRACTIONS, SEEK_KEPT_SAMPLES)
        midi = midi or "built-in song"
        if not check("error" not in found, f"{midi}: seeks through the interface" + (f" ({found['error']})" if "error" in found else "")):
            continue
        wrong = [f"{s['at']}" for s in found["seeks"]
                 if base64.b64decode(s["bytes"]) != native[s["at"]:s["at"] + SEEK_KEPT_SAMPLES]]
        check(found["samples"] == len(native) and wrong == [],
              f"{midi} {' '.join(options)}: after each seek, forward then back, the bytes played are the native "
              f"bytes there (wrong at samples {wrong})")
        check(found["sha256"] == sha256(native), f"{midi}: after the seeks, the play's SHA-256 is the native "
              f"stream's ({found['sha256']})")
        back = sorted(s["milliseconds"] for s in found["seeks"][1:])
        print(f"      {midi}: {len(back)} seeks back, {len(native) / SAMPLE_RATE / 60:.0f} min of sound: median "
              f"{back[len(back) // 2]:.0f} ms from seek() to the first bytes (from {back[0]:.0f} to {back[-1]:.0f} "
              f"ms); the seek forward to {SEEK_FRACTIONS[0]:.0%} {found['seeks'][0]['milliseconds']:.0f} ms",
              flush=True)


def chromium_pss_mb(browser):
    """The proportional set size of every Chromium process, in MB: the browser's, its renderers', GPU's, ..."""
    parents = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    family = {browser.service.process.pid}
    grown = True
    while grown:
        more = {pid for pid, parent in parents.items() if parent in family} - family
        family |= more
        grown = bool(more)
    total = 0
    for pid in family:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total / 1024


def at_rest(browser):
    """The page's memory once what it let go is collected: Chromium's PSS, in MB."""
    time.sleep(2)
    browser.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(1)
    return chromium_pss_mb(browser)


def playing_now(browser):
    """Chromium's PSS while a piece plays, once the page's garbage is collected, in MB."""
    browser.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(0.5)
    return chromium_pss_mb(browser)


def play_through(browser, seconds_played):
    """Plays the piece chosen from the start for `seconds_played`, seeks to its last seconds and lets it end:
    its whole stream made once for the play and once for its SHA-256. Returns the memory while it played."""
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
    WebDriverWait(browser, 60).until(lambda b: played(b) > seconds_played * SAMPLE_RATE)
    playing = playing_now(browser)
    browser.find_element(By.ID, "roll-box").send_keys(Keys.END)
    WebDriverWait(browser, 300).until(lambda b: page(b, "data-playing") == "ended" and page(b, "data-render") == "done")
    return playing


# The memory a long piece may take, in MB of Chromium's PSS: an hour's at
# rest, three more plays of it, and a 14-hour piece's beyond an hour's.
MOST_HOUR_MB = 250
MOST_REPLAYS_MB = 50
MOST_BEYOND_HOUR_MB = 50


def memory(browser, cases_dir):
    """Chromium's memory over plays of an hour-long piece and a 14-hour one, each measured against the page at
    rest after the built-in song has played through (the allocators' pools filled as any play fills them)."""
    stop_playing(browser)
    set_options(browser, [])
    browser.find_element(By.ID, "source-built-in").send_keys(Keys.SPACE)
    play_through(browser, 1)
    base = at_rest(browser)
    open_file(browser, os.path.join(cases_dir, "hour.mid"))
    started = time.perf_counter()
    play_through(browser, 2)
    first = at_rest(browser)
    print(f"      hour.mid: {base:.0f} MB at rest before it (after the built-in song), {first:.0f} MB at rest after "
          f"its first play ({time.perf_counter() - started:.0f} s)", flush=True)
    check(first - base <= MOST_HOUR_MB, f"an hour-long piece adds {first - base:.0f} MB to the page at rest "
          f"(at most {MOST_HOUR_MB})")
    rests = []
    playing = []
    for _ in range(3):
        playing.append(play_through(browser, 2))
        rests.append(at_rest(browser))
    print("      three more plays: " + ", ".join(f"{p:.0f} MB playing, {r:.0f} MB at rest after"
                                              for p, r in zip(playing, rests)), flush=True)
    check(max(rests) - first <= MOST_REPLAYS_MB, f"three more plays of it add {max(rests) - first:.0f} MB "
          f"(at most {MOST_REPLAYS_MB})")
    open_file(browser, os.path.join(cases_dir, "marathon.mid"))
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
    WebDriverWait(browser, 60).until(lambda b: played(b) > 2 * SAMPLE_RATE)
    marathon = playing_now(browser)
    note = browser.find_element(By.ID, "download-note")
    print(f"      marathon.mid (14 hours): {marathon:.0f} MB playing, where hour.mid took {max(playing):.0f} MB",
          flush=True)
    check(marathon - max(playing) <= MOST_BEYOND_HOUR_MB,
          f"a 14-hour piece playing takes no more than an hour-long one ({marathon:.0f} MB against "
          f"{max(playing):.0f} MB, at most {MOST_BEYOND_HOUR_MB} more)")
    check(note.is_displayed() and "render_midi marathon.mid > marathon.raw" in note.text
          and not browser.find_element(By.ID, "download-wav").is_enabled(),
          f"for the 14-hour piece the page says, as it starts, that its files are for the native program "
          f"({note.text!r})")
    stop_playing(browser)
    set_options(browser, [])
    browser.find_element(By.ID, "source-built-in").send_keys(Keys.SPACE)
    browser.find_element(By.ID, "play").send_keys(Keys.ENTER)  # lets the 14-hour piece's render go
    stop_playing(browser)
    print(f"      at rest after it: {at_rest(browser):.0f} MB", flush=True)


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
    parser.add_argument("--axe", required=True, help="axe-core's axe.min.js (npm ci --prefix tests/web)")
    parser.add_argument("--screenshot", help="where to save a picture of the page playing the RMI file")
    args = parser.parse_args()
    args.native, args.work = os.path.abspath(args.native), os.path.abspath(args.work)
    if not os.path.exists(args.axe):
        sys.exit(f"page_test: no axe-core at {args.axe}: npm ci --prefix tests/web")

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
    axe = open(args.axe, encoding="utf-8").read()
    try:
        double = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                         {"source": MIDI_DOUBLE})["identifier"]
        browser.get("file://" + os.path.abspath(os.path.join(args.site, "index.html")))
        WebDriverWait(browser, 30).until(lambda b: b.find_element(By.ID, "play").is_enabled())
        unlabelled = browser.execute_script(
            "return [...document.querySelectorAll('input, button')]"
            ".filter(e => !(e.labels && e.labels.length) && !e.textContent.trim() && !e.ariaLabel).map(e => e.id)")
        check(unlabelled == [], f"every control is labelled (unlabelled: {unlabelled})")
        shown = browser.execute_script(
            "return [...document.querySelectorAll('#options input')].map(e => e.labels[0].textContent)")
        listed = [f"{text} {flag}" for flag, text in help_options(render_midi).items()]
        check(shown == listed, f"the page offers every option of render_midi, labelled in words with the flag beside, "
              f"as its --help lists them ({len(listed)} of them" +
              ("" if shown == listed else f"; the page's: {shown}; --help's: {listed}") + ")")
        modes = browser.execute_script(
            "return [...document.querySelectorAll('#options input[type=text]')].map(e => e.dataset.flag + ' ' + e.inputMode)")
        check(sorted(modes) == ["--gain decimal", "--shift numeric", "--tail numeric", "--voices numeric"],
              f"the numeric options show a phone's digits, with a decimal point where they take one ({modes})")
        small = browser.execute_script("""
            document.getElementById('options-box').open = true;
            const small = [...document.querySelectorAll('button, input, summary, label.button, [tabindex]')]
              .filter((e) => e.offsetParent !== null && !e.classList.contains('visually-hidden'))
              .map((e) => [e.id || e.textContent.trim().slice(0, 20), e.getBoundingClientRect()])
              .filter(([, r]) => r.width < 24 || r.height < 24).map(([what, r]) => `${what} ${r.width}x${r.height}`);
            document.getElementById('options-box').open = false;
            return small;""")
        check(small == [], f"every control is at least 24 x 24 pixels ({small})")
        first_screen(browser, args.work, "at rest")
        axe_check(browser, axe, "at rest")

        for name, midi, options in CASES:
            print(f"== {name}" + (f": {midi} {' '.join(options)}" if midi else f": {' '.join(options)}"), flush=True)
            stop_playing(browser)
            if midi is None:
                command = [render, *options] if not options else [render_midi, *options, "song.mid"]
                native_raw, native_lines, native_status, native_seconds = run_native(command, cases_dir)
                if not options:
                    built_in_raw = native_raw
                native_wav, _, _, _ = run_native([render_midi, *options, "--wav", "song.mid"], cases_dir)
                browser.find_element(By.ID, "source-built-in").send_keys(Keys.SPACE)
                base = "song"
            else:
                native_raw, native_lines, native_status, native_seconds = run_native(
                    [render_midi, *options, midi], cases_dir)
                native_wav, _, _, _ = run_native([render_midi, *options, "--wav", midi], cases_dir)
                open_file(browser, os.path.join(cases_dir, midi))
                base = os.path.splitext(midi.removesuffix(".gz"))[0]  # piece.mid.gz downloads as piece.wav
            set_options(browser, options)

            browser.find_element(By.ID, "play").send_keys(Keys.ENTER)
            pressed = time.perf_counter()
            first_sound = None
            try:
                while browser.find_element(By.ID, "app").get_attribute("data-render") == "rendering":
                    if first_sound is None and played(browser) > 0:
                        first_sound = time.perf_counter() - pressed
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
            if midi is None and not options:
                clock = "return WavetableSynth.audioContext.currentTime"
                before, clock_before = played(browser), browser.execute_script(clock)
                time.sleep(0.5)
                after, clock_after = played(browser), browser.execute_script(clock)
                check(after > before > 0 and clock_after > clock_before,
                      f"{name}: the audio clock advances ({clock_before:.2f} s then {clock_after:.2f} s), "
                      f"and the samples played with it ({before} then {after})")
                first_screen(browser, args.work, "playing")
                axe_check(browser, axe, "playing, after a render")
                pause_and_seek(browser)
            if midi is None and options:
                status = browser.find_element(By.ID, "status").text
                check("as render_midi plays its MIDI file, song.mid" in status,
                      f"{name}: the page says the song plays from its MIDI file ({status})")
            raw = download(browser, "download-raw", os.path.join(downloads, base + ".raw"))
            wav = download(browser, "download-wav", os.path.join(downloads, base + ".wav"))
            shown = browser.find_element(By.ID, "sha256").text
            check(sha256(raw) == sha256(native_raw), f"{name}: raw download {sha256(raw)} is the native bytes, "
                  f"{len(raw)} of them")
            check(sha256(wav) == sha256(native_wav), f"{name}: WAV download is the native WAV file")
            check(shown == sha256(native_raw), f"{name}: the page shows the stream's SHA-256")
            print(f"      render time: page {browser.find_element(By.ID, 'render-time').text}; "
                  f"native {native_seconds:.2f} s (whole program); first sound "
                  + (f"{first_sound:.2f} s after Play"
                     if first_sound is not None else "after the render"), flush=True)
            if midi is None and not options:
                page_to_native(browser, render, cases_dir)
            if args.screenshot and name == "five-track RMI file":
                # The first screen at a desktop's size, the options folded as a visitor finds them.
                WebDriverWait(browser, 30).until(lambda b: played(b) > 8 * 31250)
                browser.execute_script("document.getElementById('options-box').open = false")
                browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": DESKTOP[0], "height": DESKTOP[1], "deviceScaleFactor": 1, "mobile": False})
                browser.execute_script("window.scrollTo(0, 0)")
                time.sleep(0.3)
                browser.save_screenshot(args.screenshot)
                browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
                print(f"      screenshot of the page playing {midi}: {args.screenshot}")

        print("== a refusal after a song", flush=True)
        refusal_after_song(browser, cases_dir)
        print("== a drop while a piece plays", flush=True)
        drop_while_playing(browser, cases_dir, downloads, render_midi)
        print("== live play from the computer keyboard", flush=True)
        keyboard_take(browser, axe, downloads, render_midi)
        print("== live play from MIDI inputs", flush=True)
        midi_take(browser, downloads, render_midi)
        double = midi_unavailable(browser, downloads, render_midi, double)
        print("== the interface", flush=True)
        interface(browser, args.work, render_midi)
        print("== a live render quantum's cost in the worklet", flush=True)
        live_quantum_cost(browser)
        print("== seeks", flush=True)
        seeks(browser, cases_dir, render_midi)
        print("== memory", flush=True)
        memory(browser, cases_dir)

        loads_nothing_from_elsewhere(browser, "from the disk")

        # The same page from a static file server on this machine: the
        # built-in song's stream is the same, and the interface's ES module
        # loads (a page from the disk may load no module).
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
            module = browser.execute_async_script("""
                const done = arguments[arguments.length - 1];
                import('./synth-web.mjs').then(async (m) => {
                  await m.WavetableSynth.warmUp();
                  const r = await m.default.render({keep: false}).result;
                  done({same: m.default === m.WavetableSynth, sha256: r.sha256});
                }, (e) => done({error: String(e)}));""")
            check(module.get("same") and module.get("sha256") == sha256(built_in_raw),
                  f"the ES module exports WavetableSynth, which renders the built-in song's bytes ({module})")
            server.shutdown()

        loads_nothing_from_elsewhere(browser, "served")
    finally:
        browser.quit()

    print("page_test: " + ("every check passed" if not FAILURES else "failed: " + "; ".join(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
