#!/usr/bin/python3
"""Benchmark quilvenor._native against Pillow on one core.

Run from the repository root, against a Release build:

    PYTHONPATH=build/python /usr/bin/python3 bench/benchmark.py [--quick] [--case TEXT ...]

Every case runs quilvenor and its peer (Pillow, or a plain bytes copy for
source intake) side by side in this one process on
the same inputs, pinned to one CPU, and prints the median of several runs,
the ratio quilvenor / peer and the target beside it. Pillow works in its
premultiplied mode "RGBa" (and "L" for coverage), so both sides mix the same
stored values; the "srgb_linear" cases do more work than Pillow can.
"""

import argparse
import gc
import math
import os
import random
import statistics
import sys
import time

from PIL import Image

import quilvenor._native as q

RASTER_SOURCE = "quilvenor.source.raster"
COVERAGE_SOURCE = "quilvenor.source.coverage"
LANCZOS3 = "quilvenor.resample.lanczos3"
AFFINE_BILINEAR = "quilvenor.resample.affine-bilinear"
AFFINE_NEAREST = "quilvenor.resample.affine-nearest"
COVERAGE_AFFINE = "quilvenor.resample.coverage-affine"

BUDGET = q.EvaluationBudget(memory_bytes=2**40, scratch_bytes=2**40)


def pin_to_one_core():
    """Both sides run on the same single CPU; returns its number."""
    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpus[-1]})
    return cpus[-1]


def premultiplied_image(width, height, seed):
    """Seeded random RGBA converted by Pillow to premultiplied "RGBa"."""
    data = random.Random(seed).randbytes(width * height * 4)
    return Image.frombytes("RGBA", (width, height), data).convert("RGBa")


def coverage_image(width, height, seed):
    return Image.frombytes("L", (width, height), random.Random(seed).randbytes(width * height))


def median_seconds(function, repeats):
    """Median wall time of `repeats` calls after one warm-up call."""
    function()
    times = []
    for _ in range(repeats):
        gc.collect()
        started = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - started)
        del result
    return statistics.median(times)


def source_node(builder, revision, operation=RASTER_SOURCE):
    builder.add_node(1, operation)
    builder.set_source_revision(1, revision)


def set_integers(builder, node, values):
    for name, value in values.items():
        builder.set_integer(node, name, value)


def set_scalars(builder, node, values):
    for name, value in values.items():
        builder.set_scalar(node, name, value)


def sizes(source, destination):
    return {
        "source_width": source[0],
        "source_height": source[1],
        "destination_width": destination[0],
        "destination_height": destination[1],
    }


def lanczos_graph(revision, source, destination, working_space):
    b = q.GraphBuilder(1)
    source_node(b, revision)
    b.add_node(2, LANCZOS3)
    b.connect(1, "result", 2, "source")
    set_integers(b, 2, sizes(source, destination))
    b.set_enum(2, "working_space", working_space)
    b.set_enum(2, "edge_mode", "clamp")
    b.add_output("result", 2)
    return b.build()


def pillow_affine_data(degrees, width, height):
    """Pillow's AFFINE coefficients of a rotation about the image centre.

    Pillow maps output (x, y) to input (a x + b y + c, d x + e y + f) with
    pixel centres at half-integers.
    """
    angle = math.radians(degrees)
    c, s = math.cos(angle), math.sin(angle)
    cx, cy = width / 2.0, height / 2.0
    return (c, s, cx - c * cx - s * cy, -s, c, cy + s * cx - c * cy)


def affine_parameters(data):
    """The same map in quilvenor's convention: indices, centres at integers."""
    a, b, c, d, e, f = data
    return {
        "source_m11": a,
        "source_m12": d,
        "source_m21": b,
        "source_m22": e,
        "source_tx": a * 0.5 + b * 0.5 + c - 0.5,
        "source_ty": d * 0.5 + e * 0.5 + f - 0.5,
    }


def affine_graph(revision, operation, size, data, working_space=None):
    b = q.GraphBuilder(1)
    source_node(b, revision)
    b.add_node(2, operation)
    b.connect(1, "result", 2, "source")
    set_integers(b, 2, sizes(size, size))
    set_scalars(b, 2, affine_parameters(data))
    b.set_enum(2, "edge_mode", "transparent")
    if working_space is not None:
        b.set_enum(2, "working_space", working_space)
    b.add_output("result", 2)
    return b.build()


def area_graph(revision, source, factor):
    b = q.GraphBuilder(1)
    source_node(b, revision, COVERAGE_SOURCE)
    b.add_node(2, COVERAGE_AFFINE)
    b.connect(1, "result", 2, "source")
    destination = (source[0] // factor, source[1] // factor)
    set_integers(b, 2, sizes(source, destination))
    # Pixel-centre mapping: output X reads the block starting at factor * X.
    offset = (factor - 1) / 2.0
    set_scalars(
        b,
        2,
        {
            "source_m11": float(factor),
            "source_m12": 0.0,
            "source_m21": 0.0,
            "source_m22": float(factor),
            "source_tx": offset,
            "source_ty": offset,
        },
    )
    b.set_enum(2, "filter", "area")
    b.add_output("result", 2)
    return b.build()


class Row:
    def __init__(self, name, ours, peer, target, kind):
        self.name, self.ours, self.peer, self.target, self.kind = name, ours, peer, target, kind

    def verdict(self):
        if self.kind == "ratio_max":
            value = self.ours / self.peer
            return f"{value:7.3f}", f"<= {self.target}", value <= self.target
        return "", f"< {format_time(self.target)}", self.ours < self.target


def format_time(seconds):
    if seconds >= 1.0:
        return f"{seconds:.3f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.2f} us"


class Bench:
    def __init__(self, repeats, cases):
        self.repeats = repeats
        self.cases = cases
        self.rows = []
        self.engine = q.Engine()

    def wanted(self, name):
        return not self.cases or any(c.lower() in name.lower() for c in self.cases)

    def report(self, row):
        self.rows.append(row)
        ratio, target, ok = row.verdict()
        peer = format_time(row.peer) if row.peer is not None else "-"
        print(
            f"{row.name:<44} {format_time(row.ours):>11} {peer:>11} {ratio:>8}  {target:<10} "
            f"{'yes' if ok else 'NO'}",
            flush=True,
        )

    def evaluate_case(self, name, graph, region, peer, target, repeats=None):
        if not self.wanted(name):
            return
        compiled = self.engine.compile(graph)
        repeats = repeats or self.repeats
        ours = median_seconds(lambda: self.engine.evaluate(compiled, "result", region, BUDGET), repeats)
        theirs = median_seconds(peer, repeats)
        self.report(Row(name, ours, theirs, target, "ratio_max"))

    def lanczos(self):
        names = [
            "lanczos3 down 4000x3000->1000x750 encoded",
            "lanczos3 down 4000x3000->1000x750 linear",
            "lanczos3 up 1000x750->2000x1500 encoded",
            "lanczos3 up 1000x750->2000x1500 linear",
        ]
        if not any(self.wanted(n) for n in names):
            return
        big = premultiplied_image(4000, 3000, 11)
        big_id = self.engine.add_rgba8(big.tobytes(), 4000, 3000)
        for space, name in zip(["srgb_encoded", "srgb_linear"], names[:2]):
            graph = lanczos_graph(big_id, (4000, 3000), (1000, 750), space)
            self.evaluate_case(
                name, graph, q.Region(0, 0, 1000, 750), lambda: big.resize((1000, 750), Image.LANCZOS), 0.8
            )
        del big
        small = premultiplied_image(1000, 750, 12)
        small_id = self.engine.add_rgba8(small.tobytes(), 1000, 750)
        for space, name in zip(["srgb_encoded", "srgb_linear"], names[2:]):
            graph = lanczos_graph(small_id, (1000, 750), (2000, 1500), space)
            self.evaluate_case(
                name, graph, q.Region(0, 0, 2000, 1500), lambda: small.resize((2000, 1500), Image.LANCZOS), 1.0
            )

    def affine(self):
        names = [
            "affine bilinear rotate 10deg 4000x3000 encoded",
            "affine bilinear rotate 10deg 4000x3000 linear",
            "affine nearest rotate 10deg 4000x3000",
        ]
        if not any(self.wanted(n) for n in names):
            return
        size = (4000, 3000)
        image = premultiplied_image(*size, 21)
        revision = self.engine.add_rgba8(image.tobytes(), *size)
        data = pillow_affine_data(10.0, *size)
        region = q.Region(0, 0, *size)
        for space, name in zip(["srgb_encoded", "srgb_linear"], names[:2]):
            graph = affine_graph(revision, AFFINE_BILINEAR, size, data, space)
            self.evaluate_case(
                name, graph, region, lambda: image.transform(size, Image.AFFINE, data, Image.BILINEAR), 0.4
            )
        graph = affine_graph(revision, AFFINE_NEAREST, size, data)
        self.evaluate_case(
            names[2], graph, region, lambda: image.transform(size, Image.AFFINE, data, Image.NEAREST), 0.5
        )

    def coverage(self):
        name = "coverage8 area 2:1 8000x6000 integer path"
        if not self.wanted(name):
            return
        size = (8000, 6000)
        image = coverage_image(*size, 31)
        revision = self.engine.add_coverage8(image.tobytes(), *size)
        graph = area_graph(revision, size, 2)
        self.evaluate_case(name, graph, q.Region(0, 0, 4000, 3000), lambda: image.reduce(2), 1.0)

    def intake(self):
        name = "add_rgba8 48 MB vs bytes(buffer)"
        if not self.wanted(name):
            return
        width, height = 4000, 3000
        data = bytearray(random.Random(41).randbytes(width * height * 4))
        engine = q.Engine()
        ours = median_seconds(lambda: engine.add_rgba8(data, width, height), self.repeats)
        theirs = median_seconds(lambda: bytes(data), self.repeats)
        self.report(Row(name, ours, theirs, 1.5, "ratio_max"))

    def construction(self):
        name = "Engine() construction"
        if not self.wanted(name):
            return
        ours = median_seconds(q.Engine, self.repeats * 20)
        self.report(Row(name, ours, None, 2e-3, "absolute"))

    def overhead(self):
        name = "evaluate 1x1 region of a source node"
        if not self.wanted(name):
            return
        image = premultiplied_image(64, 64, 51)
        revision = self.engine.add_rgba8(image.tobytes(), 64, 64)
        b = q.GraphBuilder(1)
        source_node(b, revision)
        b.add_output("result", 1)
        compiled = self.engine.compile(b.build())
        region = q.Region(3, 5, 1, 1)
        calls = 2000

        def batch():
            for _ in range(calls):
                self.engine.evaluate(compiled, "result", region, BUDGET)

        ours = median_seconds(batch, self.repeats) / calls
        self.report(Row(name, ours, None, 20e-6, "absolute"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="three runs per case instead of seven")
    parser.add_argument("--case", action="append", default=[], metavar="TEXT",
                        help="run only cases whose name contains TEXT (repeatable)")
    args = parser.parse_args(argv)

    cpu = pin_to_one_core()
    repeats = 3 if args.quick else 7
    print(f"quilvenor {q.package_version()}, Pillow {Image.__version__}, Python {sys.version.split()[0]}, "
          f"pinned to CPU {cpu}, median of {repeats} runs")
    print(f"{'case':<44} {'quilvenor':>11} {'peer':>11} {'ratio':>8}  {'target':<10} met")
    bench = Bench(repeats, args.case)
    bench.lanczos()
    bench.affine()
    bench.coverage()
    bench.intake()
    bench.construction()
    bench.overhead()
    missed = [row.name for row in bench.rows if not row.verdict()[2]]
    print(f"{len(bench.rows) - len(missed)} of {len(bench.rows)} targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
