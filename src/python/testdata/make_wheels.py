"""Writes tiny pure-Python wheels into a folder, so installs can be tested without a network.

Usage: make_wheels.py <folder> <distribution>...   (each package imports as its name with _ for -)
"""
import base64
import hashlib
import sys
import zipfile
from pathlib import Path

VERSION = "0.0.1"


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def write_wheel(folder: Path, distribution: str) -> Path:
    stem = distribution.replace("-", "_")
    module = stem.removeprefix("python_") if distribution == "python-docx" else stem
    info = f"{stem}-{VERSION}.dist-info"
    files = {
        f"{module}/__init__.py": f'__version__ = "{VERSION}"\n'.encode(),
        f"{info}/METADATA": f"Metadata-Version: 2.1\nName: {distribution}\nVersion: {VERSION}\n".encode(),
        f"{info}/WHEEL": b"Wheel-Version: 1.0\nGenerator: velmor-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
    }
    record = [record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    path = folder / f"{stem}-{VERSION}-py3-none-any.whl"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    return path


def main() -> int:
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for distribution in sys.argv[2:]:
        write_wheel(folder, distribution)
    return 0


if __name__ == "__main__":
    sys.exit(main())
