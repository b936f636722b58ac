"""trimel serve ROOT: the recordings of a folder in a browser.

Listens on 127.0.0.1:8765 unless --listen names another address; every address needs a
token, made at random (or given with --token) and printed with the address to open; only a
local address may go without one, with --no-token. The served folder is only read; captures and exports go to --output.
"""

import argparse
import asyncio
import logging
import os
import secrets
import signal
import socket
import sys

try:
    from aiohttp import web

    from .app import Settings, is_local, make_app
    from .exports import claim_output_folder
    from .video_cache import remove_abandoned
except ModuleNotFoundError as _missing:  # main() names it; --help works without
    _MISSING_MODULE = _missing
else:
    _MISSING_MODULE = None

DEFAULT_PORT = 8765


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, as every trimel command reports a mistake in its arguments.
        self.exit(2, "trimel serve: %s (see trimel serve --help)\n" % message)


def _parser():
    parser = _Parser(
        prog="trimel serve",
        description="Review the recordings of a folder in a browser: every camera in step, the "
        "route on a map, a speed chart, captures and exports.",
    )
    parser.add_argument("root", metavar="ROOT", help="folder of recorder folders and media files (only read)")
    parser.add_argument("--listen", default="127.0.0.1:%d" % DEFAULT_PORT, metavar="HOST[:PORT]",
                        help="address to listen on (default 127.0.0.1:%d)" % DEFAULT_PORT)
    parser.add_argument("--token", default=os.environ.get("TRIMEL_SERVE_TOKEN"),
                        help="the token every request needs (default: $TRIMEL_SERVE_TOKEN, else a "
                        "random one, printed); the environment keeps it out of the process list")
    parser.add_argument("--no-token", action="store_true",
                        help="answer without a token (only on 127.0.0.1, localhost or ::1): every "
                        "program and user of this machine can then read what ROOT holds")
    parser.add_argument("--output", metavar="DIR",
                        help="folder for captures and exports (default ROOT/../trimel-exports, created)")
    parser.add_argument("--tiles", metavar="URL",
                        help="map tile address the browser loads when online ('none': the route "
                        "on a plain background)")
    return parser


def parse_listen(text):
    """(host, port) of HOST, HOST:PORT, :PORT or [V6]:PORT (raises ValueError)."""
    host, port = text, DEFAULT_PORT
    if text.startswith("["):
        end = text.find("]")
        if end < 0:
            raise ValueError("missing ] in %r" % text)
        host, rest = text[1:end], text[end + 1:]
        if rest:
            if not rest.startswith(":"):
                raise ValueError("bad address %r" % text)
            port = int(rest[1:])
    elif text.count(":") == 1:
        host, port_text = text.split(":")
        port = int(port_text)
    if not host:
        host = "127.0.0.1"
    if not 0 <= port <= 65535:
        raise ValueError("port %d is out of range" % port)
    return host, port


def _fail(message, code=1):
    print("trimel serve: %s" % message, file=sys.stderr)
    return code


def _inside(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def settings_from(args):
    """(Settings, None) from the parsed arguments, or (None, what is wrong with them).

    Raises NotADirectoryError when ROOT is not a folder."""
    try:
        host, port = parse_listen(args.listen)
    except ValueError as error:
        return None, "--listen: %s" % error
    root = os.path.realpath(args.root)
    if not os.path.isdir(root):
        raise NotADirectoryError("%s: not a folder" % args.root)
    output = os.path.realpath(args.output or os.path.join(os.path.dirname(root), "trimel-exports"))
    if _inside(output, root):
        return None, "the output folder %s is inside ROOT, which is never written" % output
    token = args.token
    if args.no_token:
        if not is_local(host):
            return None, "--no-token: only on 127.0.0.1, localhost or ::1"
        token = None
    elif token is not None and len(token) < 16:
        return None, "--token: at least 16 characters"
    elif token is None:
        token = secrets.token_urlsafe(24)
    if args.tiles is None:
        tiles = Settings.tiles
    else:
        tiles = "" if args.tiles in ("", "none") else args.tiles
    return Settings(root=root, output=output, host=host, port=port, token=token, tiles=tiles), None


async def _serve(settings, sock):
    app = make_app(settings)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    # Event streams end at the stop and exports are told to stop at once: the connections
    # still open then get a moment, not aiohttp's minute.
    site = web.SockSite(runner, sock, shutdown_timeout=1.0)
    await site.start()
    shown = "[%s]" % settings.host if ":" in settings.host else settings.host
    address = "http://%s:%d/" % (shown, settings.port)
    if settings.token:
        address += "?token=" + settings.token
    print("trimel serve: %s on %s" % (settings.root, address), flush=True)
    print("trimel serve: captures and exports go to %s" % settings.output, flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    # A hang-up (a closed terminal, a dropped session) stops the server as SIGTERM does:
    # exports stopped, their files and the video cache removed.
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    await runner.cleanup()


class _ClientTrouble(logging.Filter):
    """Keeps out of the log what a client causes and gets its answer for: a client that went
    away mid-answer (browsers abort downloads when they seek), a request the HTTP parser
    refused (an over-long header, answered 400)."""

    def filter(self, record):
        error = record.exc_info[1] if record.exc_info else None
        if error is None:
            return True
        from aiohttp.http_exceptions import HttpProcessingError

        return not isinstance(error, (ConnectionError, HttpProcessingError, asyncio.CancelledError))


def _quiet_logs(debug):
    for name in ("aiohttp.server", "aiohttp.web", "asyncio"):
        logging.getLogger(name).addFilter(_ClientTrouble())
    # FFmpeg's messages through PyAV ("Requested frame threading ...") follow TRIMEL_DEBUG, as
    # the library's own do.
    try:
        import av.logging

        av.logging.set_level(av.logging.WARNING if debug else av.logging.PANIC)
    except (ImportError, AttributeError):
        pass
    logging.getLogger("libav").setLevel(logging.DEBUG if debug else logging.CRITICAL + 1)


def main(argv=None):
    args = _parser().parse_args(argv)
    if _MISSING_MODULE is not None:
        # The server needs aiohttp and PyAV (recommended by the Debian package).
        return _fail("needs the Python module %s (Debian: python3-aiohttp and python3-av)" % _MISSING_MODULE.name)
    # Errors of handlers (a bug, a library failure) go to standard error; requests do not.
    logging.basicConfig(level=logging.WARNING, format="trimel serve: %(message)s")
    _quiet_logs(bool(os.environ.get("TRIMEL_DEBUG")))
    try:
        settings, error = settings_from(args)
    except NotADirectoryError as missing:
        return _fail(str(missing))  # the work fails, not the arguments
    if error:
        return _fail(error, 2)
    try:
        os.makedirs(settings.output, exist_ok=True)
        claim_output_folder(settings.output)  # its lock is held until the process ends
    except OSError as error:
        return _fail("cannot make the output folder %s: %s" % (settings.output, error.strerror))
    # What a server killed before it could clean up left behind.
    remove_abandoned()
    family = socket.AF_INET6 if ":" in settings.host else socket.AF_INET
    try:
        sock = socket.create_server((settings.host, settings.port), family=family)
    except OSError as error:
        return _fail("cannot listen on %s:%d: %s" % (settings.host, settings.port, error.strerror or error))
    settings.port = sock.getsockname()[1]
    asyncio.run(_serve(settings, sock))
    return 0
