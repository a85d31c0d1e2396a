"""RasterResult and CoverageResult."""

import gc

import pytest

import quilvenor._native as q
from support import (
    AFFINE_NEAREST,
    BIG,
    COVERAGE_AFFINE,
    COVERAGE_SOURCE,
    IDENTITY,
    RASTER_SOURCE,
    premultiplied_pixels,
    set_sizes,
    source_graph,
)

PROPERTIES = [
    "pixels",
    "width",
    "height",
    "stride_bytes",
    "format",
    "product_id",
    "graph_content_id",
    "peak_memory_bytes",
    "evaluated_nodes",
    "produced_samples",
]


def crop(pixels, width, x, y, w, h, bpp):
    rows = [pixels[(y + r) * width * bpp + x * bpp:(y + r) * width * bpp + (x + w) * bpp] for r in range(h)]
    return b"".join(rows)


@pytest.fixture
def engine():
    return q.Engine()


@pytest.mark.parametrize(
    "coverage, cls, fmt, bpp",
    [(False, q.RasterResult, "rgba8-premultiplied-encoded", 4), (True, q.CoverageResult, "coverage8", 1)],
)
def test_result_layout(engine, coverage, cls, fmt, bpp):
    width, height = 5, 4
    data = premultiplied_pixels(width, height) if not coverage else bytes(range(width * height))
    add = engine.add_coverage8 if coverage else engine.add_rgba8
    revision = add(data, width, height)
    graph = source_graph(revision, COVERAGE_SOURCE if coverage else RASTER_SOURCE)
    result = engine.evaluate(engine.compile(graph), "result", q.Region(1, 2, 3, 2), BIG)
    assert type(result) is cls
    assert (result.width, result.height, result.stride_bytes, result.format) == (3, 2, 3 * bpp, fmt)
    assert result.pixels == crop(data, width, 1, 2, 3, 2, bpp)
    assert len(result.pixels) == 6 * bpp
    assert result.graph_content_id == graph.content_id
    assert len(result.product_id) == 64 and int(result.product_id, 16) >= 0
    for name in PROPERTIES:
        assert getattr(cls, name).__doc__
        with pytest.raises(AttributeError):
            setattr(result, name, 0)


def test_empty_result(engine):
    revision = engine.add_rgba8(premultiplied_pixels(2, 2), 2, 2)
    result = engine.evaluate(engine.compile(source_graph(revision)), "result", q.Region(0, 0, 0, 0), BIG)
    assert (result.width, result.height, result.stride_bytes, result.pixels) == (0, 0, 0, b"")


def test_repeated_evaluations_and_reads(engine):
    revision = engine.add_rgba8(premultiplied_pixels(4, 4), 4, 4)
    compiled = engine.compile(source_graph(revision))
    first = engine.evaluate(compiled, "result", q.Region(0, 0, 2, 2), BIG)
    second = engine.evaluate(compiled, "result", q.Region(0, 0, 2, 2), BIG)
    other = engine.evaluate(compiled, "result", q.Region(1, 0, 2, 2), BIG)
    assert first is not second
    assert first.product_id == second.product_id != other.product_id
    assert first.pixels == second.pixels
    a, b = first.pixels, first.pixels
    assert a == b and a is not b
    assert type(a) is bytes


def test_statistics_count_only_what_the_output_needed(engine):
    revision = engine.add_rgba8(premultiplied_pixels(6, 5), 6, 5)
    b = q.GraphBuilder(1)
    b.add_node(1, RASTER_SOURCE)
    b.set_source_revision(1, revision)
    b.add_node(2, IDENTITY)
    b.connect(1, "result", 2, "source")
    # A branch that the requested output does not need.
    b.add_node(3, AFFINE_NEAREST)
    b.connect(1, "result", 3, "source")
    set_sizes(b, 3, (6, 5), (6, 5))
    b.add_output("copy", 2)
    b.add_output("nearest", 3)
    compiled = q.Engine().compile(b.build())
    result = engine.evaluate(compiled, "copy", q.Region(1, 1, 3, 2), BIG)
    assert result.evaluated_nodes == 2
    assert result.produced_samples == 2 * 3 * 2
    assert result.peak_memory_bytes >= 2 * 3 * 2 * 4


def test_coverage_pipeline(engine):
    samples = bytes(range(0, 250, 10))
    revision = engine.add_coverage8(samples, 5, 5)
    b = q.GraphBuilder(1)
    b.add_node(1, COVERAGE_SOURCE)
    b.set_source_revision(1, revision)
    b.add_node(2, COVERAGE_AFFINE)
    b.connect(1, "result", 2, "source")
    set_sizes(b, 2, (5, 5), (5, 5))
    b.set_enum(2, "filter", "nearest")
    b.add_output("mask", 2)
    result = engine.evaluate(engine.compile(b.build()), "mask", q.Region(0, 0, 5, 5), BIG)
    assert type(result) is q.CoverageResult
    # The identity transform with nearest sampling reads every sample back.
    assert result.pixels == samples


def test_results_outlive_engine_graph_and_budget():
    engine = q.Engine()
    data = premultiplied_pixels(3, 3, seed=7)
    revision = engine.add_rgba8(data, 3, 3)
    graph = source_graph(revision)
    compiled = engine.compile(graph)
    budget = q.EvaluationBudget(memory_bytes=2**20)
    result = engine.evaluate(compiled, "result", q.Region(0, 0, 3, 3), budget)
    product_id = result.product_id
    del engine, graph, compiled, budget
    gc.collect()
    assert result.pixels == data
    assert result.product_id == product_id
