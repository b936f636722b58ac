"""The HTML of the server's pages. Every text that comes from the served folder or a recording
is escaped here, and every link is built with quoted query values. Pure functions, any thread.
"""

import datetime
from html import escape
from urllib.parse import urlencode

from .. import track

_HEAD = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%s - trimel serve</title>
<link rel="stylesheet" href="/static/trimel-serve.css">
</head><body>
<header><a class="home" href="/">trimel serve</a>%s</header>
<main>
"""
_TAIL = "</main></body></html>\n"


def link(target, **query):
    return escape(target + ("?" + urlencode(query) if query else ""))


def page(title, body, crumbs=()):
    trail = "".join(' <span class="sep">/</span> <a href="%s">%s</a>' % (href, escape(text)) for text, href in crumbs)
    return _HEAD % (escape(title), trail) + body + _TAIL


def length_text(ms):
    seconds = (max(0, ms) + 500) // 1000
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def day_text(day):
    return datetime.datetime.strptime(day, "%Y%m%d").strftime("%Y-%m-%d")


def index(root_name, recorders, files, unreadable=()):
    rows = []
    if recorders:
        rows.append("<h2>Recorder folders</h2><ul class=\"list\">")
        for path, plugin in recorders:
            rows.append('<li><a href="%s">%s</a> <span class="note">%s</span></li>'
                        % (link("/recorder", path=path), escape(path or root_name), escape(plugin)))
        rows.append("</ul>")
    if files:
        rows.append("<h2>Media files</h2><ul class=\"list\">")
        for path in files:
            rows.append('<li><a href="%s">%s</a></li>' % (link("/recording", path=path), escape(path)))
        rows.append("</ul>")
    if unreadable:
        rows.append("<h2>Not read</h2><ul class=\"list\">")
        for path, reason in unreadable:
            rows.append('<li>%s <span class="note">%s</span></li>' % (escape(path), escape(reason)))
        rows.append("</ul>")
    if not rows:
        rows.append('<p class="empty">No recordings found in this folder.</p>')
    return page(root_name, "<h1>%s</h1>\n%s\n" % (escape(root_name), "\n".join(rows)))


def recorder(path, title, days):
    rows = ['<h1>%s</h1><ul class="list days">' % escape(title)]
    for day in sorted(days, reverse=True):
        rows.append('<li><a href="%s">%s</a> <span class="note">%d recording%s</span></li>'
                    % (link("/day", path=path, day=day), day_text(day), len(days[day]),
                       "" if len(days[day]) == 1 else "s"))
    rows.append("</ul>")
    if not days:
        rows.append('<p class="empty">No recordings in this recorder folder.</p>')
    return page(title, "\n".join(rows), [(title, link("/recorder", path=path))])


def trip_rows(trips):
    """The day's trips (runs of recordings played as one), each a link to its page."""
    if not trips:
        return []
    rows = ['<h2>Trips</h2><table class="trips"><thead><tr><th>begin (UTC)</th><th>length</th>'
            "<th>recordings</th></tr></thead><tbody>"]
    for path, begin_us, end_us, count in trips:
        rows.append('<tr><td><a href="%s">%s</a></td><td>%s</td><td>%d</td></tr>'
                    % (link("/recording", path=path, trip="1"), escape(track.utc_text(begin_us)[11:19]),
                       length_text((end_us - begin_us) // 1000), count))
    rows.append("</tbody></table><h2>Recordings</h2>")
    return rows


def day(path, title, day_name, descriptions, trips=()):
    rows = ["<h1>%s</h1>" % escape(day_text(day_name))] + trip_rows(trips)
    rows.append('<table class="recordings"><thead><tr><th>begin (UTC)</th><th>length</th>'
                "<th>cameras</th><th>GPS</th></tr></thead><tbody>")
    for d in descriptions:
        if isinstance(d, tuple):  # (request path, error text) of a recording that cannot be read
            rows.append('<tr class="bad"><td><a href="%s">%s</a></td><td colspan="3">%s</td></tr>'
                        % (link("/recording", path=d[0]), escape(d[0]), escape(d[1])))
            continue
        rows.append('<tr><td><a href="%s">%s</a></td><td>%s</td><td>%d</td><td>%s</td></tr>'
                    % (link("/recording", path=d.path), escape(track.utc_text(d.begin_us)[11:19]),
                       length_text(d.duration_ms), len(d.cameras), "yes" if d.gps else "no"))
    rows.append("</tbody></table>")
    crumbs = [(title, link("/recorder", path=path)), (day_text(day_name), link("/day", path=path, day=day_name))]
    return page(day_text(day_name), "\n".join(rows), crumbs)


def recording(path, crumbs, tiles, trip=False):
    body = """<div id="viewer" data-path="%s" data-tiles="%s"%s>
<section class="videos"><div id="notice" class="notice" hidden></div><div id="cameras" class="grid"></div></section>
<section class="controls">
  <button id="play" title="play / pause (space)">&#9654;</button>
  <button id="back" title="one frame back (Left)">&#9664;&#124;</button>
  <button id="forward" title="one frame forward (Right)">&#124;&#9654;</button>
  <select id="rate" title="rate (+ / -)">
    <option value="0.25">1/4x</option><option value="0.5">1/2x</option><option value="1" selected>1x</option>
    <option value="2">2x</option><option value="4">4x</option><option value="8">8x</option>
  </select>
  <input id="timeline" type="range" min="0" max="0" step="1" value="0" aria-label="time line">
  <span id="clock">0:00:00.000</span>
</section>
<section class="side">
  <div id="map" class="map"></div>
  <div id="chart" class="chart"></div>
  <div class="tools">
    <div class="row"><label>camera <select id="capture-camera"></select></label>
      <button id="capture" title="capture this camera's picture (s)">Capture</button> <span id="capture-result"></span></div>
    <div class="row"><button id="mark-in">Set start</button> <span id="range-in">-</span>
      <button id="mark-out">Set end</button> <span id="range-out">-</span></div>
    <div class="row" id="export-cameras"></div>
    <div class="row"><select id="export-container" aria-label="file type"><option value="avi">AVI</option><option value="mp4">MP4</option></select> <label><input type="checkbox" id="export-overlay"> telemetry</label> <button id="export">Export video</button> <button id="gpx">GPX of the range</button>
      <progress id="export-progress" max="100" value="0" hidden></progress> <span id="export-result"></span></div>
  </div>
</section>
</div>
<script src="/static/trimel-serve.js"></script>
""" % (escape(path), escape(tiles), ' data-trip="1"' if trip else "")
    return page(path.rsplit("/", 1)[-1] + (" (trip)" if trip else ""), body, crumbs)


def error(status, text):
    return page("Error %d" % status, '<h1>%d</h1><p class="empty">%s</p>' % (status, escape(text)))
