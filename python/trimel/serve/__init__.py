"""`trimel serve`: the browser host of the library.

An aiohttp server (app.py) over the binding: the served folder's recordings found through the
plugins' search (catalog.py), every camera as fragmented MP4 for <video> (video_cache.py),
captures and exports into the output folder (exports.py). The browser code is in web/.
"""
