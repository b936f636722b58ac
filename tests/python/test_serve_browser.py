"""trimel serve in a headless Chromium driven by Selenium: the day list, the cameras in step,
the route on the map and the speed chart seeking every camera, capture, export and keys, a
phone-sized window. No map tiles are loaded (--tiles none): the route is drawn on a plain
background, as it is offline.

With TRIMEL_SERVE_SCREENSHOTS=DIR the pages are also saved as PNG pictures into DIR.
"""

import os
import re
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import BIN_DIR, run
from serve_support import (  # noqa: F401 (fixtures)
    FIXES,
    FOLLOWING,
    HEVC_RECORDING,
    RECORDING,
    SIZE,
    Server,
    ffprobe,
    quoted,
    Server,
    serve_tree,
    server,
    start_server,
    trimel_capture,
    trip_tree,
)

SCREENSHOTS = os.environ.get("TRIMEL_SERVE_SCREENSHOTS", "")
# Most the cameras may be apart while playing (seconds).
IN_STEP = 0.1


@pytest.fixture(scope="module")
def browser(server):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,720", "--autoplay-policy=no-user-gesture-required",
                     "--mute-audio"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_window_size(1280, 720)
    driver.get(server.url + "?token=" + server.token)  # the session cookie for every page after
    yield driver
    driver.quit()


def _wait(driver, condition, timeout=30, message=""):
    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: condition(d), message)


def _open_recording(driver, server, path=RECORDING):
    driver.get(server.url + "recording?path=" + quoted(path))
    _ready(driver)


def _ready(driver):
    _wait(driver, lambda d: d.execute_script(
        "const v = [...document.querySelectorAll('video')];"
        "return document.getElementById('viewer').dataset.ready === '1' && v.length > 0 &&"
        " v.every((x) => x.readyState >= 2);"), message="the cameras did not load")


def _times(driver):
    return driver.execute_script("return window.trimel.times()")


def _paused_at(driver, seconds):
    """Waits until every camera shows `seconds` (within IN_STEP)."""
    _wait(driver, lambda d: all(abs(t - seconds) < IN_STEP for t in _times(d)), 10,
          "the cameras did not move to %.2f s: %r" % (seconds, _times(driver)))


def _shoot(driver, name):
    if SCREENSHOTS:
        os.makedirs(SCREENSHOTS, exist_ok=True)
        driver.save_screenshot(os.path.join(SCREENSHOTS, name))


def test_day_list_leads_to_the_recording(browser, server):
    browser.get(server.url + "recorder?path=card")
    _shoot(browser, "serve-recorder.png")
    browser.find_element(By.LINK_TEXT, "2026-12-15").click()
    rows = browser.find_elements(By.CSS_SELECTOR, "table.recordings tbody tr")
    assert [r.text.split() for r in rows][0] == ["06:00:00", "0:00:04", "4", "yes"]
    _shoot(browser, "serve-day.png")
    rows[0].find_element(By.TAG_NAME, "a").click()
    _ready(browser)
    assert len(browser.find_elements(By.TAG_NAME, "video")) == 4


def test_cameras_play_in_step_after_a_seek(browser, server):
    _open_recording(browser, server)
    browser.find_element(By.ID, "play").click()
    browser.execute_script(
        "const line = document.getElementById('timeline'); line.value = '1000';"
        "line.dispatchEvent(new Event('input'));")
    time.sleep(0.5)
    samples = []
    for _ in range(5):
        times = _times(browser)
        assert min(times) > 0.99 and max(times) - min(times) < IN_STEP, times
        samples.append(min(times))
        time.sleep(0.2)
    assert samples[-1] > samples[0] + 0.2, samples  # they play on
    browser.find_element(By.ID, "play").click()
    assert not browser.execute_script("return window.trimel.playing()")


def test_map_holds_the_route_and_a_click_on_it_seeks(browser, server):
    _open_recording(browser, server)
    route = browser.execute_script("return window.trimel.route()")
    assert [(round(f["lat"], 6), round(f["lon"], 6), f["t"]) for f in route] == [
        (round(lat, 6), round(lon, 6), 1000 * s) for s, (lat, lon, _) in enumerate(FIXES)
    ]
    # One coloured piece of line between each two fixes.
    assert len(browser.find_elements(By.CSS_SELECTOR, "#map path.route")) == len(FIXES) - 1
    _shoot(browser, "serve-recording.png")
    box = browser.find_element(By.ID, "map")
    for fix in (2, 1, 3):
        point = browser.execute_script("return window.trimel.fixPoint(arguments[0])", fix)
        ActionChains(browser).move_to_element_with_offset(
            box, int(point["x"] - box.size["width"] / 2), int(point["y"] - box.size["height"] / 2)
        ).click().perform()
        _paused_at(browser, fix)


def test_a_click_on_the_speed_chart_seeks(browser, server):
    _open_recording(browser, server)
    over = browser.find_element(By.CSS_SELECTOR, "#chart .u-over")
    x = browser.execute_script("return window.trimel.chartX(2.5)")
    ActionChains(browser).move_to_element_with_offset(over, int(x - over.size["width"] / 2), 0).click().perform()
    _paused_at(browser, 2.5)


def test_keys_and_capture(browser, server, serve_tree, tmp_path):
    _open_recording(browser, server)
    body = browser.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.SPACE)
    assert browser.execute_script("return window.trimel.playing()")
    body.send_keys(Keys.SPACE)
    assert not browser.execute_script("return window.trimel.playing()")
    browser.execute_script("window.trimel.seek(2)")
    body.send_keys(Keys.ARROW_RIGHT)
    body.send_keys(Keys.ARROW_RIGHT)
    _paused_at(browser, 2.08)
    body.send_keys(Keys.ARROW_LEFT)
    _paused_at(browser, 2.04)
    # Left takes the picture before from the server (the library's step back of one picture).
    browser.execute_script(
        "window.stepUrls = []; const f = window.fetch;"
        "window.fetch = (url, options) => (window.stepUrls.push(url), f(url, options));")
    for key, want in ((Keys.ARROW_LEFT, 2.0), (Keys.ARROW_LEFT, 1.96), (Keys.ARROW_RIGHT, 2.0)):
        body.send_keys(key)
        # The clock at that very picture (a frame is 0.04 s), the cameras following it.
        _wait(browser, lambda d: abs(d.execute_script("return window.trimel.now()") - want) < 0.001, 10,
              "the clock did not step to %.2f s" % want)
        _paused_at(browser, want)
    assert browser.execute_script("return window.stepUrls") == ["/api/step-back"] * 2
    body.send_keys(Keys.ARROW_RIGHT)
    _paused_at(browser, 2.04)
    body.send_keys("+")
    body.send_keys("+")
    body.send_keys("-")
    assert browser.find_element(By.ID, "rate").get_attribute("value") == "2"
    body.send_keys("s")
    link = _wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#capture-result a"),
                 message="no capture link")[0]
    name = link.get_attribute("download")
    at_ms = int(re.search(r"-cam0-(\d+)ms\.jpg$", name).group(1))
    assert at_ms == 2040
    status, _, picture = server.request("/exports/" + name)
    assert status == 200
    assert picture == trimel_capture(os.path.join(serve_tree[0], RECORDING), 0, at_ms, str(tmp_path / "ref.jpg"))


def test_export_from_the_page_shows_progress_and_a_link(browser, server, serve_tree, tmp_path):
    _open_recording(browser, server)
    browser.execute_script("window.trimel.seek(1)")
    browser.find_element(By.ID, "mark-in").click()
    browser.execute_script("window.trimel.seek(3)")
    browser.find_element(By.ID, "mark-out").click()
    for box in browser.find_elements(By.CSS_SELECTOR, "#export-cameras input"):
        if box.get_attribute("value") in ("1", "3"):
            box.click()
    browser.find_element(By.ID, "export").click()
    link = _wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#export-result a"), 120,
                 "no export link: %s" % browser.find_element(By.ID, "export-result").text)[0]
    target = str(tmp_path / "export.avi")
    status, _, data = server.request("/exports/" + link.get_attribute("download"))
    assert status == 200
    with open(target, "wb") as f:
        f.write(data)
    reference = str(tmp_path / "reference.avi")
    run([os.path.join(BIN_DIR, "trimel"), "convert", "--xvid", "--from", "1000", "--to", "3000", "--cameras", "0,2",
         "-o", reference, os.path.join(serve_tree[0], RECORDING)])
    got = ffprobe(target, "stream=width,height", "format=duration")
    want = ffprobe(reference, "stream=width,height", "format=duration")
    assert got["format"]["duration"] == want["format"]["duration"]
    assert (got["streams"][0]["width"], got["streams"][0]["height"]) == (2 * SIZE[0], SIZE[1])


def test_the_next_recording_follows_at_the_end(browser, server):
    _open_recording(browser, server)
    browser.execute_script("window.trimel.seek(3.6); window.trimel.play()")
    _wait(browser, lambda d: quoted(FOLLOWING) in d.current_url, 20, "the next recording did not follow")
    _ready(browser)
    assert len(browser.find_elements(By.TAG_NAME, "video")) == 1


def test_h265_is_transcoded_when_the_browser_cannot_play_it(browser, server):
    browser.get(server.url + "recording?path=" + quoted(HEVC_RECORDING))
    # Debian's Chromium plays no H.265: the page says so and offers H.264 made by the server.
    button = _wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#notice button"),
                   message="no offer to convert")[0]
    assert "H.265" in browser.find_element(By.ID, "notice").text
    button.click()
    _ready(browser)
    video = browser.find_element(By.TAG_NAME, "video")
    assert "transcode=1" in video.get_attribute("src")
    browser.execute_script("window.trimel.seek(1.5)")
    _paused_at(browser, 1.5)


def test_phone_sized_window_shows_one_column(browser, server):
    browser.set_window_size(390, 844)
    try:
        _open_recording(browser, server)
        layout = browser.execute_script(
            "const r = (id) => document.getElementById(id).getBoundingClientRect();"
            "return [r('cameras').bottom, r('map').top, r('map').width, document.documentElement.scrollWidth,"
            " window.innerWidth];")
        videos_bottom, map_top, map_width, scroll_width, width = layout
        assert map_top > videos_bottom and map_width > 0.8 * width
        assert scroll_width <= width  # nothing sticks out sideways
        _shoot(browser, "serve-phone.png")
    finally:
        browser.set_window_size(1280, 720)


def test_a_page_of_another_site_reads_nothing_and_starts_nothing(browser, serve_tree, scratch, tmp_path):
    # A server without a token (the site checks alone stand between) and a page served from
    # another site (localhost is another site than 127.0.0.1) that tries what a hostile page
    # would: list ROOT, load a video (asking for a transcode), start an export.
    import http.server
    import threading

    temp = tmp_path / "tmp"
    temp.mkdir()
    output = tmp_path / "out"
    process, url = start_server(serve_tree[0], "--listen", "127.0.0.1:0", "--no-token", "--output", str(output),
                                env=dict(os.environ, TMPDIR=str(temp)))
    target = Server(process, url, str(output))
    page = """<!doctype html><title>elsewhere</title><script>
    const base = %r; window.results = [];
    fetch(base + "api/recording?path=%s").then(r => r.text()).then(t => results.push(t), e => results.push("refused"));
    fetch(base + "api/export", {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"},
      body: JSON.stringify({path: "%s", cameras: [0], from_ms: 0, to_ms: 1000})}).then(() => results.push("sent"), () => results.push("sent"));
    </script><video src="%svideo?path=%s&camera=0&transcode=1" autoplay muted></video>
    <img src="%s?path=card">""" % (target.url, quoted(RECORDING), RECORDING, target.url, quoted(HEVC_RECORDING),
                                   target.url + "recorder")

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    serving = threading.Thread(target=elsewhere.serve_forever, daemon=True)
    serving.start()
    try:
        browser.get("http://localhost:%d/" % elsewhere.server_address[1])
        _wait(browser, lambda d: len(d.execute_script("return window.results")) == 2, message="the page's requests")
        assert "refused" in browser.execute_script("return window.results")
        time.sleep(2)  # what a started export or transcode would write by now
        assert not [n for n in os.listdir(output) if n.endswith(".avi")] if output.exists() else True
        caches = [os.path.join(temp, n) for n in os.listdir(temp) if n.startswith("trimel-serve-video-")]
        assert [n for c in caches for n in os.listdir(c) if n.endswith(".mp4")] == []
        # The server's own pages still work for the user.
        assert target.request("/")[0] == 200
    finally:
        elsewhere.shutdown()
        elsewhere.server_close()
        target.stop()


def test_a_trip_plays_across_its_files_and_jumps_its_damaged_one(browser, scratch, tmp_path):
    root, first, _ = trip_tree(scratch, "serve-trip-browser")
    process, url = start_server(root, "--listen", "127.0.0.1:0", "--output", str(tmp_path / "out"))
    trip_server = Server(process, url, str(tmp_path / "out"))
    try:
        browser.get(trip_server.url + "?token=" + trip_server.token)  # the session cookie
        browser.get(trip_server.url + "day?path=tesla&day=20261215")
        browser.find_element(By.CSS_SELECTOR, "table.trips tbody a").click()
        _ready(browser)
        assert len(browser.find_elements(By.TAG_NAME, "video")) == 2
        assert browser.execute_script("return document.getElementById('timeline').max") == "6000"
        # Over the boundary between the first and second files the cameras stay in step.
        browser.execute_script("window.trimel.seek(0.7); window.trimel.play()")
        _wait(browser, lambda d: d.execute_script("return window.trimel.now()") > 1.4, 10)
        times = _times(browser)
        assert min(times) > 1.0 and max(times) - min(times) < IN_STEP, times
        # Playing into the damaged moment, the clock goes on at the next file and says so.
        browser.execute_script("window.trimel.seek(2.8)")
        _wait(browser, lambda d: d.execute_script("return window.trimel.now()") >= 4.0, 10)
        notice = browser.find_element(By.ID, "notice")
        assert notice.is_displayed() and "0:00:03.000 to 0:00:04.000" in notice.text, notice.text
        _wait(browser, lambda d: min(_times(d)) > 4.2, 10, "the cameras did not play on")
        times = _times(browser)
        assert max(times) - min(times) < IN_STEP, times
    finally:
        trip_server.stop()
