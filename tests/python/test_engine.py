"""Engine construction, compilation, requirements and evaluation."""

import pytest

import quilvenor._native as q
from support import (
    BIG,
    COVERAGE_SOURCE,
    IDENTITY,
    RASTER_SOURCE,
    premultiplied_pixels,
    source_graph,
    view_graph,
)


@pytest.fixture
def engine():
    return q.Engine()


@pytest.fixture
def raster(engine):
    pixels = premultiplied_pixels(4, 3)
    return engine.add_rgba8(pixels, 4, 3), pixels


def identity_graph(revision):
    b = q.GraphBuilder(1)
    b.add_node(1, RASTER_SOURCE)
    b.set_source_revision(1, revision)
    b.add_node(2, IDENTITY)
    b.connect(1, "result", 2, "source")
    b.add_output("copy", 2)
    b.add_output("source", 1)
    return b.build()


def test_compile_captures_the_graph_identity(engine, raster):
    graph = identity_graph(raster[0])
    compiled = engine.compile(graph)
    assert type(compiled) is q.CompiledGraph
    assert compiled.graph_content_id == graph.content_id
    assert engine.compile(graph) is not compiled


@pytest.mark.parametrize(
    "build",
    [
        lambda b: b.add_node(1, "quilvenor.missing.operation"),
        lambda b: (b.add_node(1, IDENTITY), b.connect(1, "result", 1, "source"), b.add_output("out", 1)),
        lambda b: (b.add_node(1, RASTER_SOURCE), b.add_output("out", 1, port_name="nowhere")),
    ],
)
def test_invalid_graphs_fail_compilation(engine, build):
    b = q.GraphBuilder(1)
    build(b)
    with pytest.raises(q.GraphError) as excinfo:
        engine.compile(b.build())
    assert str(excinfo.value) == "graph failed validation"


def test_compile_takes_only_a_graph(engine):
    with pytest.raises(TypeError) as excinfo:
        engine.compile(q.GraphBuilder(1))
    assert str(excinfo.value) == "'GraphBuilder' object is not an instance of 'Graph'"
    assert excinfo.value.__notes__ == ["while processing 'graph'"]
    with pytest.raises(TypeError) as excinfo:
        engine.compile(None)
    assert str(excinfo.value) == "'None' is not an instance of 'Graph'"


@pytest.mark.parametrize("method", ["requirements", "evaluate"])
@pytest.mark.parametrize(
    "name, exc_type, message",
    [
        ("Out", q.GraphError, "graph name is not canonical"),
        ("", q.GraphError, "graph name is not canonical"),
        ("missing", q.EvaluationError, "named graph output is unavailable"),
    ],
)
def test_output_names(engine, raster, method, name, exc_type, message):
    compiled = engine.compile(identity_graph(raster[0]))
    args = [compiled, name, q.Region(0, 0, 1, 1)] + ([BIG] if method == "evaluate" else [])
    with pytest.raises(exc_type) as excinfo:
        getattr(engine, method)(*args)
    assert type(excinfo.value) is exc_type
    assert str(excinfo.value) == message


def test_evaluate_checks_argument_types_in_order(engine, raster):
    compiled = engine.compile(identity_graph(raster[0]))
    region = q.Region(0, 0, 1, 1)
    for args, argument, class_name in [
        ((region, "copy", region, BIG), "compiled", "CompiledGraph"),
        ((compiled, 5, region, BIG), "output_name", "str"),
        ((compiled, "Bad", compiled, BIG), "region", "Region"),
        ((compiled, "Bad", region, q.CancellationToken()), "budget", "EvaluationBudget"),
    ]:
        with pytest.raises(TypeError) as excinfo:
            engine.evaluate(*args)
        assert class_name in str(excinfo.value)
        assert excinfo.value.__notes__ == [f"while processing '{argument}'"]


def test_whole_source_region_returns_the_packed_bytes(engine, raster):
    revision, pixels = raster
    graph = identity_graph(revision)
    compiled = engine.compile(graph)
    for output in ["copy", "source"]:
        result = engine.evaluate(compiled, output, q.Region(0, 0, 4, 3), BIG)
        assert type(result) is q.RasterResult
        assert result.pixels == pixels
        assert result.graph_content_id == compiled.graph_content_id == graph.content_id


def test_requirements_are_enough_and_one_byte_less_is_not(engine, raster):
    compiled = engine.compile(identity_graph(raster[0]))
    region = q.Region(1, 1, 2, 2)
    needs = engine.requirements(compiled, "copy", region)
    assert type(needs) is q.EvaluationRequirements
    assert needs.memory_bytes > 0
    budget = q.EvaluationBudget(memory_bytes=needs.memory_bytes, scratch_bytes=needs.scratch_bytes)
    result = engine.evaluate(compiled, "copy", region, budget)
    assert result.peak_memory_bytes <= needs.memory_bytes
    with pytest.raises(q.EvaluationError) as excinfo:
        engine.evaluate(compiled, "copy", region, q.EvaluationBudget(memory_bytes=needs.memory_bytes - 1))
    assert str(excinfo.value) == "evaluation exceeds its caller-owned memory limit"


@pytest.mark.parametrize(
    "region, message",
    [
        (q.Region(0, 0, 5, 3), "requested region is outside source bounds"),
        (q.Region(-1, 0, 1, 1), "requested region is outside source bounds"),
    ],
)
def test_source_bounds(engine, raster, region, message):
    compiled = engine.compile(source_graph(raster[0]))
    with pytest.raises(q.EvaluationError) as excinfo:
        engine.evaluate(compiled, "result", region, BIG)
    assert str(excinfo.value) == message


def test_plans_travel_between_engines(engine, raster):
    revision, pixels = raster
    compiled = engine.compile(source_graph(revision))
    other = q.Engine()
    with pytest.raises(q.EvaluationError) as excinfo:
        other.evaluate(compiled, "result", q.Region(0, 0, 4, 3), BIG)
    assert str(excinfo.value) == "source revision is unavailable"
    assert other.add_rgba8(pixels, 4, 3) == revision
    assert other.evaluate(compiled, "result", q.Region(0, 0, 4, 3), BIG).pixels == pixels


def test_revision_must_be_in_the_store_of_the_demanded_family(engine):
    samples = bytes(range(12))
    coverage = engine.add_coverage8(samples, 3, 4)
    # A raster source node names the coverage revision: the raster store lacks it.
    with pytest.raises(q.EvaluationError) as excinfo:
        engine.evaluate(engine.compile(source_graph(coverage)), "result", q.Region(0, 0, 3, 4), BIG)
    assert str(excinfo.value) == "source revision is unavailable"
    result = engine.evaluate(engine.compile(source_graph(coverage, COVERAGE_SOURCE)), "result",
                             q.Region(0, 0, 3, 4), BIG)
    assert type(result) is q.CoverageResult
    assert result.pixels == samples


def test_a_cancelled_token_fails_before_any_node(engine, raster):
    token = q.CancellationToken()
    token.cancel()
    budget = q.EvaluationBudget(memory_bytes=2**40, cancellation=token)
    compiled = engine.compile(identity_graph(raster[0]))
    with pytest.raises(q.EvaluationError) as excinfo:
        engine.evaluate(compiled, "copy", q.Region(0, 0, 4, 3), budget)
    assert str(excinfo.value) == "evaluation was cancelled"
    # Requirements take no budget and know nothing of the token.
    engine.requirements(compiled, "copy", q.Region(0, 0, 4, 3))


def test_graphs_with_unbound_inputs_compile_but_cannot_evaluate(engine, raster):
    # Source is the raster source, with no revision: it has no kernel.
    b = q.GraphBuilder(1)
    b.add_node(1, RASTER_SOURCE)
    b.add_output("result", 1)
    compiled = engine.compile(b.build())
    with pytest.raises(q.EvaluationError) as excinfo:
        engine.evaluate(compiled, "result", q.Region(0, 0, 1, 1), BIG)
    assert str(excinfo.value) == "compiled operation is unavailable"


def test_lanczos_view_identity_path_copies_pixels(engine, raster):
    revision, pixels = raster
    compiled = engine.compile(view_graph(revision, (4, 3), (4, 3)))
    result = engine.evaluate(compiled, "view", q.Region(0, 0, 4, 3), BIG)
    assert result.pixels == pixels
    assert result.evaluated_nodes == 2
