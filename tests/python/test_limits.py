"""Resource limits seen from Python: the resident memory an evaluation takes
against its requirements, intake sizes at the edge of the row limit, and
planning of the widest regions."""

import json
import os
import subprocess
import sys

import pytest

import quilvenor._native as q
from support import premultiplied_pixels, view_graph

HERE = os.path.dirname(os.path.abspath(__file__))

# What an evaluation may take in resident memory beyond its requirements
# figure: the bookkeeping beside products and scratch (a few kilobytes), the
# result object, and the rounding of large product buffers to the 2 MiB
# pages they are mapped into.
FIXED_OVERHEAD = 6 << 20

# Runs in a fresh interpreter so that nothing else lives in the process.
# Large allocations are mapped and returned to the system on release
# (a fixed mmap threshold), so resident memory before the evaluation holds
# no freed memory the evaluation could reuse unseen. The peak resident size
# is reset right before the call and read right after it.
MEASURE = r"""
import gc, json, random, sys
sys.path.insert(0, sys.argv[1])
import quilvenor._native as q
from support import *

def resident(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

case = sys.argv[2]
w, h = 1200, 900
engine = q.Engine()
coverage = case.startswith("coverage")
# Opaque pixels are premultiplied whatever their colour.
data = bytearray(random.Random(3).randbytes(w * h if coverage else 4 * w * h))
if not coverage:
    data[3::4] = bytes([255]) * (w * h)
revision = (engine.add_coverage8 if coverage else engine.add_rgba8)(data, w, h)
del data
if case == "resize":
    graph, output, region = resize_graph(revision, (w, h), (700, 500)), "small", q.Region(0, 0, 700, 500)
elif case == "view":
    graph = view_graph(revision, (w, h), (1400, 1100), center=(-50.0, 30.0), step=(0.9, 0.8), edge_mode="reflect")
    output, region = "view", q.Region(0, 0, 1400, 1100)
elif case == "bilinear":
    graph = affine_graph(revision, (w, h), (1300, 1000), (0.8, -0.6, 0.6, 0.8, 300.0, 50.0))
    output, region = "warped", q.Region(0, 0, 1300, 1000)
elif case == "nearest":
    graph = affine_graph(revision, (w, h), (1000, 800), (1.1, 0.0, 0.0, 1.1, 5.0, 5.0), operation=AFFINE_NEAREST)
    output, region = "warped", q.Region(0, 0, 1000, 800)
elif case == "crop":
    graph, output, region = source_graph(revision), "result", q.Region(100, 100, 1000, 700)
elif case == "coverage-area":
    graph = affine_graph(revision, (w, h), (600, 450), (2.0, 0.0, 0.0, 2.0, 0.5, 0.5), coverage=True, filter="area")
    output, region = "warped", q.Region(0, 0, 600, 450)
compiled = engine.compile(graph)
needs = engine.requirements(compiled, output, region)
budget = q.EvaluationBudget(memory_bytes=needs.memory_bytes, scratch_bytes=needs.scratch_bytes)
gc.collect()
before = resident("VmRSS")
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
result = engine.evaluate(compiled, output, region, budget)
peak = resident("VmHWM")
print(json.dumps({"before": before, "peak": peak, "memory": needs.memory_bytes,
                  "reported": result.peak_memory_bytes}))
"""

CASES = ["resize", "view", "bilinear", "nearest", "crop", "coverage-area"]


def sanitized():
    return any(name in os.environ.get("LD_PRELOAD", "") for name in ("asan", "tsan"))


@pytest.mark.skipif(sanitized(), reason="a sanitizer's shadow memory counts as resident")
@pytest.mark.skipif(not os.access("/proc/self/clear_refs", os.W_OK), reason="the peak resident size cannot be reset")
@pytest.mark.parametrize("case", CASES)
def test_peak_resident_memory_stays_within_requirements(case):
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="65536")
    run = subprocess.run([sys.executable, "-c", MEASURE, HERE, case], env=env, capture_output=True, text=True,
                         check=True)
    figures = json.loads(run.stdout)
    assert figures["reported"] == figures["memory"]
    taken = figures["peak"] - figures["before"]
    assert taken <= figures["memory"] + FIXED_OVERHEAD, figures


@pytest.mark.parametrize(
    "method, width, message",
    [
        ("add_rgba8", 2**62, "raster row byte count overflowed"),
        # The widest raster row there is still meets the buffer check.
        ("add_rgba8", 2**62 - 1, "image buffer is shorter than its declared layout"),
        ("add_coverage8", 2**64 - 1, "image buffer is shorter than its declared layout"),
    ],
)
def test_intake_at_the_row_limit(method, width, message):
    engine = q.Engine()
    with pytest.raises(q.BufferError) as excinfo:
        getattr(engine, method)(bytes(16), width, 1, stride_bytes=2**64 - 1)
    assert str(excinfo.value) == message


WIDEST = 2**31 - 1


# A view far out on a destination as wide as there is: planning answers at
# once, with the interpreter lock held for requirements and before the first
# cancellation test of an evaluation.
@pytest.mark.parametrize(
    "center, step, edge_mode", [(1e17, 1.0, "clamp"), (1e16, 1e-300, "reflect")]
)
def test_widest_far_view_is_planned_at_once(center, step, edge_mode):
    engine = q.Engine()
    revision = engine.add_rgba8(premultiplied_pixels(10, 10), 10, 10)
    graph = view_graph(revision, (10, 10), (WIDEST, 10), center=(center, 0.0), step=(step, 1.0), edge_mode=edge_mode)
    compiled = engine.compile(graph)
    region = q.Region(0, 0, WIDEST, 1)
    needs = engine.requirements(compiled, "view", region)
    assert needs.memory_bytes >= WIDEST * 4
    with pytest.raises(q.EvaluationError) as excinfo:
        engine.evaluate(compiled, "view", region, q.EvaluationBudget(memory_bytes=1000))
    assert str(excinfo.value) == "evaluation exceeds its caller-owned memory limit"
    token = q.CancellationToken()
    token.cancel()
    with pytest.raises(q.EvaluationError) as excinfo:
        engine.evaluate(compiled, "view", region, q.EvaluationBudget(memory_bytes=2**40, cancellation=token))
    assert str(excinfo.value) == "evaluation was cancelled"
