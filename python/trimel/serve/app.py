"""The aiohttp application of `trimel serve`: pages, recording data, video, captures and exports.

Safety rules held here:
- Every file a request names is resolved inside ROOT (RootGuard); anything else is 404.
- ROOT is only read. Captures and exports go to the output folder, videos to a private cache.
- Served on a local address, requests must name that address as their Host (a web page of
  another site cannot reach the server through a name of its own). No request may come from
  another site (Origin, Sec-Fetch-Site). Every request needs the token (unless the server runs
  with --no-token): given once as ?token=..., answered with a cookie of this port holding a
  session value derived from the token (never the token itself).

Threads: handlers run on the event loop; library work runs on the loop's worker threads.
"""

import asyncio
import hashlib
import hmac
import json
import os
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Optional
from urllib.parse import urlencode

from aiohttp import web

from .. import _handles
from .._library import TrimelError
from . import catalog as catalog_module
from . import exports, pages, steps
from .root_guard import Refused, RootGuard
from .video_cache import VideoCache, VideoError, camera_start_us

SESSION_COOKIE = "trimel_session_%d"  # % port: cookies reach every port of an address


def session_value(token: str) -> str:
    """The cookie's value: derived from the token, so that the cookie never gives the token
    away (to whatever else reads cookies of this address)."""
    return hmac.new(token.encode(), b"trimel serve session", hashlib.sha256).hexdigest()
WEB_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web")
STATIC_FILES = {"trimel-serve.js": "text/javascript", "trimel-serve.css": "text/css"}
LOCAL_HOSTS = ("127.0.0.1", "localhost", "::1")


@dataclass
class Settings:
    root: str
    output: str
    host: str = "127.0.0.1"
    port: int = 8765
    token: Optional[str] = None  # required on every request when set
    tiles: str = "https://tile.openstreetmap.org/{z}/{x}/{y}.png"  # "" = no map tiles
    workers: int = 4


def is_local(host):
    return host in LOCAL_HOSTS


class Server:
    """The state the handlers share: the guard, the catalog, the video cache, the exports."""

    def __init__(self, settings: Settings):
        self.settings = settings
        self.videos = VideoCache()
        # The names handed to the library live in the cache folder, which a later server
        # removes should this one be killed.
        self.guard = RootGuard(settings.root, pins=os.path.join(self.videos.folder, "pins"))
        self.library = _handles.Library()
        self.catalog = catalog_module.Catalog(self.guard, self.library)
        self.exports = exports.ExportJobs(settings.output)
        self.steps = steps.PictureSteps()
        self.pool = ThreadPoolExecutor(max_workers=settings.workers, thread_name_prefix="trimel-serve")
        # Set when the server begins to stop; the events of the open event streams (loop only).
        self.stopping = False
        self.streams: set = set()

    def begin_stopping(self):
        """Ends the open event streams and lets no new export start (on the loop)."""
        self.stopping = True
        for event in list(self.streams):
            event.set()
        self.exports.begin_closing()

    async def run(self, function, *args):
        return await asyncio.get_running_loop().run_in_executor(self.pool, function, *args)

    def close(self):
        self.exports.close()
        self.pool.shutdown(wait=True)
        self.steps.close()
        self.videos.close()
        self.catalog.close()

    # ---- Paths of requests ----------------------------------------------------------------

    def recording_path(self, request) -> str:
        real = self.guard.resolve_file(request.query.get("path", ""))
        if real is None:
            raise web.HTTPNotFound(text="no such recording")
        return real

    def recorder_path(self, request):
        real = self.guard.resolve(request.query.get("path", ""))
        if real is None or not os.path.isdir(real):
            raise web.HTTPNotFound(text="no such folder")
        plugin = self.catalog.recorder_plugin(real)
        if plugin is None:
            raise web.HTTPNotFound(text="not a recorder folder")
        return real, plugin

    def title(self, real):
        rel = self.guard.relative(real)
        return rel or os.path.basename(self.guard.root) or "/"


# ---- Middlewares ------------------------------------------------------------------------


def security_middleware(server: Server):
    settings = server.settings
    allowed_hosts = {
        "%s:%d" % (name, settings.port) for name in ("127.0.0.1", "localhost", "[::1]")
    }
    tile_origin = ""
    if settings.tiles.startswith("https://") or settings.tiles.startswith("http://"):
        scheme, rest = settings.tiles.split("://", 1)
        tile_origin = "%s://%s" % (scheme, rest.split("/", 1)[0].replace("{s}", "*"))
    policy = (
        "default-src 'self'; img-src 'self' data: blob: %s; style-src 'self' 'unsafe-inline'; "
        "media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"
        % tile_origin
    )

    cookie_name = SESSION_COOKIE % settings.port
    session = session_value(settings.token) if settings.token is not None else None

    @web.middleware
    async def middleware(request, handler):
        if is_local(settings.host) and request.host not in allowed_hosts:
            raise web.HTTPForbidden(text="this server answers only as http://127.0.0.1:%d" % settings.port)
        if settings.token is not None:
            given = request.query.get("token")
            if given is not None:
                if not hmac.compare_digest(given.encode(), settings.token.encode()):
                    raise web.HTTPForbidden(text="wrong token")
                query = {k: v for k, v in request.query.items() if k != "token"}
                response = web.HTTPFound(request.path + ("?" + urlencode(query) if query else ""))
                response.set_cookie(cookie_name, session, httponly=True, samesite="Strict", path="/")
                raise response
            cookie = request.cookies.get(cookie_name, "")
            if not hmac.compare_digest(cookie.encode(), session.encode()):
                raise web.HTTPForbidden(text="token required: open the address trimel serve printed")
        # Every request, GET included: a page of another site (another port of this address
        # counts) must not read what ROOT holds, load its media or start work.
        origin = request.headers.get("Origin")
        if origin is not None and origin != "%s://%s" % (request.scheme, request.host):
            raise web.HTTPForbidden(text="requests from other sites are refused")
        if request.headers.get("Sec-Fetch-Site", "same-origin") not in ("same-origin", "none"):
            raise web.HTTPForbidden(text="requests from other sites are refused")
        response = await handler(request)
        response.headers["Content-Security-Policy"] = policy
        response.headers["X-Content-Type-Options"] = "nosniff"
        response.headers["Referrer-Policy"] = "no-referrer"
        response.headers["X-Frame-Options"] = "DENY"
        return response

    return middleware


@web.middleware
async def error_pages(request, handler):
    """Errors as a page for pages, as {"error": text} for the pages' scripts."""
    try:
        try:
            return await handler(request)
        except (Refused, FileNotFoundError, NotADirectoryError):
            # Gone, or swapped away, since the request's path was checked.
            raise web.HTTPNotFound(text="no such recording")
        except ValueError as refused:
            # What the binding refuses to hand the library (a path too long for it, a zero
            # byte): a file the server cannot read, not a failure of the server.
            raise web.HTTPUnprocessableEntity(text=str(refused).split(": ", 1)[0])
    except web.HTTPException as error:
        if error.status < 400 or error.content_type != "text/plain":
            raise
        text = error.text or error.reason
        if request.path.startswith("/api/"):
            return json_response({"error": text}, status=error.status)
        if request.path.startswith(("/video", "/static/", "/exports/")):
            raise
        return web.Response(status=error.status, text=pages.error(error.status, text), content_type="text/html")


# ---- Pages ------------------------------------------------------------------------------


def html(text):
    return web.Response(text=text, content_type="text/html")


def json_response(data, status=200):
    return web.Response(text=json.dumps(data), status=status, content_type="application/json")


async def index(request):
    server: Server = request.app["server"]
    recorders, files, unreadable = await server.run(server.catalog.sources)
    return html(pages.index(os.path.basename(server.guard.root) or "/", recorders, files, unreadable))


async def recorder(request):
    server: Server = request.app["server"]
    real, plugin = server.recorder_path(request)
    days = await server.run(server.catalog.days, real, plugin)
    return html(pages.recorder(server.guard.relative(real), server.title(real), days))


async def day(request):
    server: Server = request.app["server"]
    real, plugin = server.recorder_path(request)
    day_name = request.query.get("day", "")
    if len(day_name) != 8 or not day_name.isdigit():
        raise web.HTTPNotFound(text="no such day")
    try:
        found = await server.run(server.catalog.day, real, plugin, day_name)
    except ValueError:
        raise web.HTTPNotFound(text="no such day")

    def describe_all():
        rows = []
        for f in found:
            try:
                rows.append(server.catalog.describe(os.path.join(server.guard.root, f.path)))
            except (TrimelError, OSError) as error:
                rows.append((f.path, str(error)))
        return rows

    rows = await server.run(describe_all)
    try:
        trips = await server.run(server.catalog.day_trips, real, plugin, day_name)
    except TrimelError:
        trips = []
    return html(pages.day(server.guard.relative(real), server.title(real), day_name, rows, trips))


async def recording(request):
    server: Server = request.app["server"]
    real = server.recording_path(request)
    rel = server.guard.relative(real)
    crumbs = []
    day_folder = os.path.dirname(real)
    recorder_real = os.path.dirname(day_folder)
    if server.guard.contains(recorder_real) and await server.run(server.catalog.recorder_plugin, recorder_real):
        recorder_rel = server.guard.relative(recorder_real)
        crumbs = [(server.title(recorder_real), pages.link("/recorder", path=recorder_rel)),
                  (pages.day_text(os.path.basename(day_folder)) if os.path.basename(day_folder).isdigit() else os.path.basename(day_folder),
                   pages.link("/day", path=recorder_rel, day=os.path.basename(day_folder)))]
    crumbs.append((os.path.basename(real), pages.link("/recording", path=rel)))
    return html(pages.recording(rel, crumbs, server.settings.tiles, trip=_asks_trip(request.query)))


async def static(request):
    name = request.match_info["name"]
    if name not in STATIC_FILES:
        raise web.HTTPNotFound()
    path = os.path.join(WEB_DIR, name)
    if not os.path.isfile(path):
        raise web.HTTPNotFound(text="the browser code was not built (cmake builds it with npm)")
    return web.FileResponse(path, headers={"Content-Type": STATIC_FILES[name], "Cache-Control": "no-cache"})


# ---- Recording data ---------------------------------------------------------------------


async def recording_data(request):
    server: Server = request.app["server"]
    asked = _asks_trip(request.query)
    real = await _trip_or_recording(server, server.recording_path(request), asked)

    def gather():
        with server.guard.pin(real) as pinned:
            return gather_from(pinned)

    def gather_from(pinned):
        description = server.catalog.describe(real)
        try:
            fixes = exports.route(pinned)
        except TrimelError:
            fixes = []
        data = description.as_json()
        data["route"] = [
            {"t": (f.timestamp_us - description.begin_us) // 1000, "lat": f.latitude, "lon": f.longitude,
             "speed": round(f.speed_kmh, 2)}
            for f in fixes
        ]
        _add_trip_data(data, asked, server.catalog.trip_gaps(real, description.begin_us))
        if not asked:
            data["next"] = server.catalog.next_recording(real)
        # Where each camera's video begins on the recording's time line (ms); null for a
        # camera without a key frame.
        sources = server.catalog.camera_sources(real, description.cameras)
        starts = []
        for path, channel in sources:
            if path == real:
                starts.append(camera_start_us(pinned, channel))
            else:
                with server.guard.pin(path) as other:
                    starts.append(camera_start_us(other, channel))
        data["starts"] = [None if s is None else max(0, s - description.begin_us) // 1000 for s in starts]
        return data

    try:
        return json_response(await server.run(gather))
    except TrimelError as error:
        return json_response({"error": str(error)}, status=422)


async def video(request):
    server: Server = request.app["server"]
    real = await _trip_or_recording(server, server.recording_path(request), _asks_trip(request.query))
    transcoded = request.query.get("transcode") == "1"
    try:
        description = await server.run(server.catalog.describe, real)
        camera = int(request.query.get("camera", "0"))
    except (TrimelError, ValueError):
        raise web.HTTPNotFound(text="no such camera")
    if camera not in description.cameras:
        raise web.HTTPNotFound(text="no such camera")
    try:
        sources = await server.run(server.catalog.camera_sources, real, description.cameras)
        source, channel = sources[description.cameras.index(camera)]
        path = await server.run(server.videos.get, source, channel, description.codec,
                                description.frame_rate, transcoded, server.guard.pin)
    except VideoError as error:
        raise web.HTTPUnprocessableEntity(text=str(error))
    return web.FileResponse(path, headers={"Content-Type": "video/mp4", "Cache-Control": "no-cache"})


# ---- Captures and exports -------------------------------------------------------------------


async def _body(request):
    try:
        data = await request.json()
    except ValueError:
        raise web.HTTPBadRequest(text="a JSON body is expected")
    if not isinstance(data, dict):
        raise web.HTTPBadRequest(text="a JSON object is expected")
    return data


def _whole(data, key, low=0, high=2**31 - 1):
    value = data.get(key)
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise web.HTTPBadRequest(text="%s: a whole number from %d to %d is expected" % (key, low, high))
    return value


async def _range_of(server, data, real):
    """(from_ms, to_ms) of a request: whole numbers, from before to, to within the recording."""
    from_ms, to_ms = _whole(data, "from_ms"), _whole(data, "to_ms")
    if from_ms >= to_ms:
        raise web.HTTPBadRequest(text="from_ms must come before to_ms")
    description = await server.run(server.catalog.describe, real)
    if to_ms > description.duration_ms:
        raise web.HTTPBadRequest(text="to_ms: past the end of the recording (%d ms)" % description.duration_ms)
    return from_ms, to_ms, description


def _recording_of(server, data):
    path = data.get("path")
    real = server.guard.resolve_file(path) if isinstance(path, str) else None
    if real is None:
        raise web.HTTPNotFound(text="no such recording")
    return real


# ---- Trips: the recordings of a drive played as one -----------------------------------------


def _asks_trip(values):
    """True when a request (query or JSON body) asks for the trip of its recording."""
    return values.get("trip") in ("1", 1, True)


async def _trip_or_recording(server, real, asked):
    """The trip holding the recording (its first camera's trip list file) when asked, else the
    recording; 404 when it lies in no trip."""
    if not asked:
        return real
    key = await server.run(server.catalog.trip, real)
    if key is None:
        raise web.HTTPNotFound(text="this recording belongs to no trip")
    return key


def _add_trip_data(data, is_trip, gaps):
    """A trip's page follows no next recording (the trip holds them); its gaps (damaged
    recordings, ms from its begin) are jumped over by the page's clock."""
    data["trip"] = is_trip
    data["next"] = None
    data["gaps"] = [list(gap) for gap in gaps]


def _stem(server, real):
    rel = server.catalog.request_path(real)
    return exports.safe_stem(rel) + ("-trip" if rel != server.guard.relative(real) else "")


def _download_url(name):
    return "/exports/" + name


class _NoCamera(Exception):
    """The recording cannot be read, or has no such camera; the text says which."""


async def _camera_source(server, real, camera):
    """(file, in-file channel) of a camera of the recording or trip at real: a camera group's
    camera has a file of its own, a trip's camera a list of its own."""
    try:
        description = await server.run(server.catalog.describe, real)
    except TrimelError as error:
        raise _NoCamera(str(error))
    if camera not in description.cameras:
        raise _NoCamera("no camera %d" % camera)
    sources = await server.run(server.catalog.camera_sources, real, description.cameras)
    return sources[description.cameras.index(camera)]


async def capture(request):
    server: Server = request.app["server"]
    data = await _body(request)
    real = await _trip_or_recording(server, _recording_of(server, data), _asks_trip(data))
    camera = _whole(data, "camera", 0, 9)
    at_ms = _whole(data, "at_ms")
    stem = _stem(server, real)
    name = "%s-cam%d-%dms.jpg" % (stem, camera, at_ms)
    try:
        source, channel = await _camera_source(server, real, camera)
    except _NoCamera as error:
        return json_response({"error": str(error)}, status=422)
    return await _export_file(server, name, exports.capture, source, channel, at_ms)


async def step_back(request):
    """The time of a camera's picture before the one shown at at_ms (the library's step back of
    one picture): {"ms": time from the recording's begin}."""
    server: Server = request.app["server"]
    data = await _body(request)
    real = await _trip_or_recording(server, _recording_of(server, data), _asks_trip(data))
    camera = _whole(data, "camera", 0, 9)
    at_ms = _whole(data, "at_ms")
    try:
        source, channel = await _camera_source(server, real, camera)
    except _NoCamera as error:
        return json_response({"error": str(error)}, status=422)
    try:
        ms = await server.run(server.steps.back, source, channel, at_ms, server.guard.open_pinned)
    except Refused:
        raise web.HTTPNotFound(text="no such recording")
    except (TrimelError, steps.StepError) as error:
        return json_response({"error": str(error)}, status=422)
    return json_response({"ms": ms})


async def gpx(request):
    server: Server = request.app["server"]
    data = await _body(request)
    real = await _trip_or_recording(server, _recording_of(server, data), _asks_trip(data))
    from_ms, to_ms, _ = await _range_of(server, data, real)
    name = "%s-%d-%d.gpx" % (_stem(server, real), from_ms, to_ms)
    return await _export_file(server, name, exports.gpx, real, from_ms, to_ms)


async def _export_file(server, name, make, *args):
    """Runs make(*args, output folder, name) off the loop: the file's name and download address,
    or the reason it could not be made."""
    def pinned_make(real, *rest):
        with server.guard.pin(real) as pinned:
            return make(pinned, *rest)

    try:
        await server.run(pinned_make, *args, server.settings.output, name)
    except Refused:
        raise web.HTTPNotFound(text="no such recording")
    except (TrimelError, exports.ExportError, OSError) as error:
        return json_response({"error": str(error)}, status=422)
    return json_response({"name": name, "url": _download_url(name)})


async def export_start(request):
    server: Server = request.app["server"]
    data = await _body(request)
    real = await _trip_or_recording(server, _recording_of(server, data), _asks_trip(data))
    from_ms, to_ms, description = await _range_of(server, data, real)
    cameras = data.get("cameras")
    if (not isinstance(cameras, list) or not cameras or len(cameras) > 10
            or any(type(c) is not int or c not in description.cameras for c in cameras)):
        raise web.HTTPBadRequest(text="cameras: a list of the recording's cameras is expected")
    sources = await server.run(server.catalog.camera_sources, real, description.cameras)
    # Each camera's file is read by the name of the file opened beneath ROOT now; the export's
    # thread closes them at its end.
    pins = {}
    try:
        for path, _ in sources:
            if path not in pins:
                pins[path] = server.guard.open_pinned(path)
    except Refused:
        for pin in pins.values():
            pin.close()
        raise web.HTTPNotFound(text="no such recording")

    def close_pins():
        for pin in pins.values():
            pin.close()

    chosen = [(pins[path].path, channel) for path, channel in (sources[description.cameras.index(c)] for c in cameras)]
    try:
        job = server.exports.start(chosen, from_ms, to_ms, _stem(server, real),
                                   "." + str(data.get("container", "avi")), data.get("overlay") is True,
                                   finished=close_pins)
    except exports.ExportError as error:
        close_pins()
        return json_response({"error": str(error)}, status=422)
    return json_response(job.state())


async def export_events(request):
    """The export's state as server-sent events until it is done."""
    server: Server = request.app["server"]
    job = server.exports.get(request.match_info["id"])
    if job is None:
        raise web.HTTPNotFound(text="no such export")
    response = web.StreamResponse(headers={"Content-Type": "text/event-stream", "Cache-Control": "no-cache"})
    await response.prepare(request)
    # Waits on the loop for the job's changes (no worker thread is held), and ends when the
    # server stops.
    changed = asyncio.Event()
    job.watch(asyncio.get_running_loop(), changed)
    server.streams.add(changed)
    try:
        state = None
        while not server.stopping:
            changed.clear()
            current = job.state()
            if current != state:
                state = current
                event = dict(state)
                if state["done"] and not state["error"]:
                    event["url"] = _download_url(state["name"])
                await response.write(("data: %s\n\n" % json.dumps(event)).encode())
                if state["done"]:
                    break
            try:
                await asyncio.wait_for(changed.wait(), 5.0)
            except asyncio.TimeoutError:
                pass
    finally:
        job.unwatch(changed)
        server.streams.discard(changed)
    await response.write_eof()
    return response


async def download(request):
    server: Server = request.app["server"]
    name = request.match_info["name"]
    path = os.path.join(server.settings.output, name)
    if "/" in name or name.startswith(".") or not os.path.isfile(path) or os.path.islink(path):
        raise web.HTTPNotFound(text="no such file")
    kinds = {".jpg": "image/jpeg", ".avi": "video/x-msvideo", ".mp4": "video/mp4",
             ".gpx": "application/gpx+xml"}
    kind = kinds.get(os.path.splitext(name)[1])
    if kind is None:
        raise web.HTTPNotFound(text="no such file")
    return web.FileResponse(path, headers={"Content-Type": kind,
                                           "Content-Disposition": 'attachment; filename="%s"' % name})


# ---- The application --------------------------------------------------------------------


def make_app(settings: Settings) -> web.Application:
    server = Server(settings)
    app = web.Application(middlewares=[security_middleware(server), error_pages], client_max_size=64 * 1024)
    app["server"] = server
    app.router.add_get("/", index)
    app.router.add_get("/recorder", recorder)
    app.router.add_get("/day", day)
    app.router.add_get("/recording", recording)
    app.router.add_get("/static/{name}", static)
    app.router.add_get("/api/recording", recording_data)
    app.router.add_get("/video", video)
    app.router.add_post("/api/capture", capture)
    app.router.add_post("/api/gpx", gpx)
    app.router.add_post("/api/step-back", step_back)
    app.router.add_post("/api/export", export_start)
    app.router.add_get("/api/export/{id}/events", export_events)
    app.router.add_get("/exports/{name}", download)
    app.router.add_get("/favicon.ico", lambda request: web.Response(status=204))

    async def start_library(app):
        server.library.__enter__()

    async def begin_stopping(app):
        server.begin_stopping()

    async def stop_library(app):
        server.close()
        server.library.__exit__(None, None, None)

    app.on_startup.append(start_library)
    app.on_shutdown.append(begin_stopping)
    app.on_cleanup.append(stop_library)
    return app
