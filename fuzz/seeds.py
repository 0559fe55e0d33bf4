#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from every program under
tests/ and examples/ (and the images in fuzz/corpus/tncdis/):

  OUT/tncasm/   the .tas texts
  OUT/tncdis/   their images
  OUT/loader/   their images
  OUT/engine/   each image, its keys (the .keys file, at most 255), and
                the count of those keys in the last byte; and the inputs
                in fuzz/corpus/engine/ as they are (findings kept as tests)
"""
import argparse
import pathlib
import shutil
import subprocess
import tempfile


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--tncasm", required=True)
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("out")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    out = pathlib.Path(args.out)
    for target in ("tncasm", "tncdis", "loader", "engine"):
        (out / target).mkdir(parents=True, exist_ok=True)
    images = {}
    with tempfile.TemporaryDirectory() as scratch:
        for source in sorted([*root.glob("tests/**/*.tas"), *root.glob("examples/*.tas")]):
            name = "_".join(source.relative_to(root).with_suffix("").parts)
            shutil.copyfile(source, out / "tncasm" / f"{name}.tas")
            image = pathlib.Path(scratch) / f"{name}.TNC"
            done = subprocess.run([args.tncasm, str(source), "-o", str(image)], capture_output=True)
            if done.returncode == 0:
                images[name] = (image.read_bytes(), source.with_suffix(".keys"))
    for image in sorted((root / "fuzz" / "corpus" / "tncdis").glob("*")):
        images.setdefault(image.stem, (image.read_bytes(), image.with_suffix(".keys")))
    for name, (image, keys_file) in images.items():
        (out / "tncdis" / name).write_bytes(image)
        (out / "loader" / name).write_bytes(image)
        keys = keys_file.read_bytes()[:255] if keys_file.exists() else b""
        (out / "engine" / name).write_bytes(image + keys + bytes([len(keys)]))
    for finding in sorted((root / "fuzz" / "corpus" / "engine").glob("*")):
        shutil.copyfile(finding, out / "engine" / finding.name)
    print(f"{len(images)} images")


if __name__ == "__main__":
    main()
