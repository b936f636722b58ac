"""Maps the relative paths of requests to files inside the served folder, and nowhere else.

A request names a file by its path below ROOT. The path is refused (None) when it is
absolute, holds a `..` or a hidden component (a name starting with "."), or when the file it
reaches, with every symbolic link resolved, lies outside ROOT. Links that stay inside ROOT are followed.
Any thread may call it; it keeps no state but the resolved ROOT.
"""

import os
from typing import Optional


class RootGuard:
    def __init__(self, root):
        self.root = os.path.realpath(root)

    def resolve(self, relative: str) -> Optional[str]:
        """The real path of ROOT/relative, or None when it is not a file or folder inside ROOT."""
        if relative is None or "\0" in relative or relative.startswith("/"):
            return None
        parts = [p for p in relative.split("/") if p not in ("", ".")]
        if any(p.startswith(".") for p in parts):  # "..", and hidden names
            return None
        real = os.path.realpath(os.path.join(self.root, *parts))
        if not self.contains(real) or not os.path.exists(real):
            return None
        return real

    def resolve_file(self, relative: str) -> Optional[str]:
        real = self.resolve(relative)
        return real if real and os.path.isfile(real) else None

    def contains(self, real_path: str) -> bool:
        return real_path == self.root or real_path.startswith(self.root.rstrip("/") + "/")

    def relative(self, real_path: str) -> str:
        """The request path of a file inside ROOT ("" for ROOT itself)."""
        rel = os.path.relpath(real_path, self.root)
        return "" if rel == "." else rel
