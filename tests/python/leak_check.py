"""Exercises the whole module in a loop, success and failure paths alike, so
that a leak detector watching the process at exit sees anything the module
fails to release: run it under LeakSanitizer or valgrind with
PYTHONMALLOC=malloc (scripts/sanitizers.sh does)."""

import builtins
import gc
import sys
import threading

import quilvenor._native as q
from support import (
    AFFINE_NEAREST,
    affine_graph,
    premultiplied_pixels,
    resize_graph,
    source_graph,
    view_graph,
    COVERAGE_SOURCE,
)

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 20


def expect(exception, call):
    try:
        call()
    except exception:
        return
    raise AssertionError(f"{call} did not raise {exception.__name__}")


def one_round(seed):
    engine = q.Engine()
    pixels = premultiplied_pixels(24, 16, seed)
    raster = engine.add_rgba8(pixels, 24, 16)
    coverage = engine.add_coverage8(bytes(range(96)), 12, 8)
    assert engine.add_rgba8(bytearray(pixels), 24, 16) == raster

    graphs = [
        (resize_graph(raster, (24, 16), (10, 7)), "small", q.Region(0, 0, 10, 7)),
        (view_graph(raster, (24, 16), (9, 9), center=(3.0, 4.0), step=(1.5, 0.5), edge_mode="wrap"), "view",
         q.Region(1, 0, 8, 9)),
        (affine_graph(raster, (24, 16), (20, 20), (0.9, 0.1, -0.1, 0.9, 2.0, 1.0)), "warped", q.Region(0, 0, 20, 20)),
        (affine_graph(raster, (24, 16), (8, 8), (2.0, 0.0, 0.0, 2.0, 0.0, 0.0), operation=AFFINE_NEAREST), "warped",
         q.Region(0, 0, 8, 8)),
        (affine_graph(coverage, (12, 8), (6, 6), (1.5, 0.0, 0.0, 1.5, 0.5, 0.5), coverage=True, filter="area"),
         "warped", q.Region(0, 0, 6, 6)),
        (source_graph(coverage, COVERAGE_SOURCE), "result", q.Region(1, 1, 3, 3)),
    ]
    for graph, output, region in graphs:
        again = q.Graph.from_json(graph.to_json())
        assert again.content_id == graph.content_id
        compiled = engine.compile(again)
        needs = engine.requirements(compiled, output, region)
        budget = q.EvaluationBudget(memory_bytes=needs.memory_bytes, scratch_bytes=needs.scratch_bytes)
        result = engine.evaluate(compiled, output, region, budget)
        for name in ("pixels", "width", "height", "stride_bytes", "format", "product_id", "graph_content_id",
                     "peak_memory_bytes", "evaluated_nodes", "produced_samples"):
            getattr(result, name)
        # Failures: too small a budget, a cancelled token, a missing output.
        small = q.EvaluationBudget(memory_bytes=needs.memory_bytes - 1, scratch_bytes=needs.scratch_bytes)
        expect(q.EvaluationError, lambda: engine.evaluate(compiled, output, region, small))
        token = q.CancellationToken()
        token.cancel()
        cancelled = q.EvaluationBudget(memory_bytes=2**30, cancellation=token)
        expect(q.EvaluationError, lambda: engine.evaluate(compiled, output, region, cancelled))
        expect(q.EvaluationError, lambda: engine.requirements(compiled, "absent", region))
        expect(q.GraphError, lambda: engine.evaluate(compiled, "Absent", region, budget))

    # Evaluations with the interpreter lock released, one refused intake.
    compiled = engine.compile(graphs[1][0])
    outcomes = []
    workers = [threading.Thread(target=lambda: outcomes.append(
        engine.evaluate(compiled, "view", q.Region(0, 0, 9, 9), q.EvaluationBudget(memory_bytes=2**30,
                                                                                  scratch_bytes=2**30)).product_id))
               for _ in range(3)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert len(set(outcomes)) == 1

    # Failures that carry a cause or a note, and the builder's own refusals.
    expect(q.BufferError, lambda: engine.add_rgba8(5, 1, 1))
    expect(q.BufferError, lambda: engine.add_rgba8(bytes(3), 1, 1))
    expect(q.BufferError, lambda: engine.add_rgba8(memoryview(bytes(8))[::2], 1, 1))
    # Views that are not memoryview objects: a copy taken, a copy refused,
    # an attribute's value refused.
    class View:
        ndim = 1
        c_contiguous = True
        format = "B"
        itemsize = 1

        def tobytes(self):
            return bytes(4)

    class Refusing(View):
        def tobytes(self):
            raise RuntimeError("no copy")

    class Odd(View):
        c_contiguous = 1

    real = builtins.memoryview
    try:
        builtins.memoryview = lambda data: View()
        engine.add_rgba8(b"", 1, 1)
        builtins.memoryview = lambda data: Refusing()
        expect(RuntimeError, lambda: engine.add_rgba8(b"", 1, 1))
        builtins.memoryview = lambda data: Odd()
        expect(TypeError, lambda: engine.add_rgba8(b"", 1, 1))
    finally:
        builtins.memoryview = real
    expect(OverflowError, lambda: q.Region(0, 0, -1, 1))
    expect(q.QuilvenorError, lambda: q.Region(2**63 - 1, 0, 1, 1))
    expect(q.GraphError, lambda: q.Graph.from_json("{" * 200))
    expect(q.GraphError, lambda: q.Graph.from_json(graphs[0][0].to_json().replace('"small"', '"Small"')))
    builder = q.GraphBuilder(1)
    builder.add_node(1, "quilvenor.core.identity")
    expect(q.GraphError, lambda: builder.add_node(1, "quilvenor.core.identity"))
    expect(q.GraphError, lambda: builder.set_scalar(1, "gain", float("nan")))
    expect(q.GraphError, lambda: engine.compile(builder.build()))

    class Reentrant:
        def __index__(self):
            engine.add_rgba8(bytes(4), 1, 1)
            return 1

    expect(RuntimeError, lambda: engine.add_rgba8(bytes(4), Reentrant(), 1))


def main():
    for seed in range(ROUNDS):
        one_round(seed)
    gc.collect()
    print(f"leak check: {ROUNDS} rounds ran")
    return 0


if __name__ == "__main__":
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    sys.exit(main())
