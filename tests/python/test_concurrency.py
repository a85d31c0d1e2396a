"""Several threads on one engine at once: evaluations with the interpreter lock
released, alongside compilation, requirement planning, result reading,
cancellation and refused source intake. Also run under ThreadSanitizer
(scripts/tsan.sh)."""

import queue
import threading

import pytest

import quilvenor._native as q
from support import affine_graph, premultiplied_pixels, resize_graph, view_graph

SIZE = 48
BUDGET = q.EvaluationBudget(memory_bytes=2**32, scratch_bytes=2**32)


@pytest.fixture(scope="module")
def world():
    engine = q.Engine()
    pixels = premultiplied_pixels(SIZE, SIZE, seed=5)
    raster = engine.add_rgba8(pixels, SIZE, SIZE)
    coverage = engine.add_coverage8(bytes(range(256)) * 9, SIZE, SIZE)
    graphs = {
        # Views over one source at several steps share the Lanczos
        # coefficient cache, which is the engine's one lock.
        "view": (view_graph(raster, (SIZE, SIZE), (20, 20), center=(4.0, 6.0), step=(1.75, 0.5), edge_mode="reflect"),
                 "view"),
        "resize": (resize_graph(raster, (SIZE, SIZE), (17, 13)), "small"),
        "warp": (affine_graph(raster, (SIZE, SIZE), (24, 24), (0.8, 0.3, -0.3, 0.8, 9.0, 2.0)), "warped"),
        "mask": (affine_graph(coverage, (SIZE, SIZE), (16, 16), (2.5, 0.0, 0.0, 2.5, 1.0, 1.0), coverage=True,
                              filter="area"), "warped"),
    }
    regions = [q.Region(0, 0, 20, 13), q.Region(3, 2, 7, 9), q.Region(0, 0, 13, 13)]
    compiled = {name: engine.compile(graph) for name, (graph, _) in graphs.items()}
    # What one thread alone publishes for every request.
    reference = {}
    for name, (_, output) in graphs.items():
        for region in regions:
            try:
                result = engine.evaluate(compiled[name], output, region, BUDGET)
                reference[name, region.x, region.y, region.width] = (result.product_id, result.pixels)
            except q.EvaluationError:
                pass
    assert len(reference) >= 8
    return engine, graphs, compiled, regions, reference


def long_view(engine):
    """A Lanczos3 view with hundreds of taps per pixel: runs until cancelled."""
    revision = engine.add_rgba8(premultiplied_pixels(32, 32, seed=9), 32, 32)
    graph = view_graph(revision, (32, 32), (1500, 1500), step=(40.0, 40.0), edge_mode="wrap")
    return engine.compile(graph), q.Region(0, 0, 1500, 1500)


def test_threads_share_one_engine(world):
    engine, graphs, compiled, regions, reference = world
    long_plan, long_region = long_view(engine)
    errors = []
    published = queue.Queue()
    long_running = threading.Event()
    stop_intake = threading.Event()
    refusals = {"add_rgba8": 0, "add_coverage8": 0}

    def guarded(body):
        def run():
            try:
                body()
            except BaseException as error:  # reported by the main thread
                errors.append(error)
        return run

    def evaluator(offset):
        for turn in range(12):
            name = list(graphs)[(turn + offset) % len(graphs)]
            output = graphs[name][1]
            region = regions[(turn * 7 + offset) % len(regions)]
            key = (name, region.x, region.y, region.width)
            if key not in reference:
                continue
            result = engine.evaluate(compiled[name], output, region, BUDGET)
            assert (result.product_id, result.pixels) == reference[key]
            published.put(result)
        published.put(None)

    def planner():
        for _ in range(20):
            for name, (graph, output) in graphs.items():
                plan = engine.compile(graph)
                assert plan.graph_content_id == graph.content_id
                for region in regions:
                    try:
                        needs = engine.requirements(plan, output, region)
                    except q.EvaluationError:
                        continue
                    assert needs.memory_bytes > 0

    def reader(evaluators):
        finished = 0
        while finished < evaluators:
            result = published.get()
            if result is None:
                finished += 1
                continue
            assert len(result.pixels) == result.height * result.stride_bytes
            assert result.width * (4 if result.format.startswith("rgba8") else 1) == result.stride_bytes
            assert result.peak_memory_bytes > 0 and result.evaluated_nodes == 2

    def cancelled_long_evaluation():
        token = q.CancellationToken()
        budget = q.EvaluationBudget(memory_bytes=2**32, scratch_bytes=2**32, cancellation=token)

        def cancel_when_intake_is_refused():
            # A refused intake proves the long evaluation holds its borrow.
            long_running.wait()
            token.cancel()

        canceller = threading.Thread(target=guarded(cancel_when_intake_is_refused))
        canceller.start()
        with pytest.raises(q.EvaluationError, match="^evaluation was cancelled$"):
            engine.evaluate(long_plan, "view", long_region, budget)
        canceller.join()

    def intake():
        pixel = 0
        while not stop_intake.is_set():
            pixel += 1
            for method, data, width in (("add_rgba8", bytes([0, 0, 0, pixel % 256]), 1),
                                        ("add_coverage8", bytes([pixel % 256]), 1)):
                try:
                    getattr(engine, method)(data, width, 1)
                except RuntimeError as error:
                    assert str(error) == "Already borrowed"
                    refusals[method] += 1
            if min(refusals.values()) > 0:
                long_running.set()

    intake_thread = threading.Thread(target=guarded(intake))
    workers = [threading.Thread(target=guarded(lambda o=o: evaluator(o))) for o in range(3)]
    workers += [threading.Thread(target=guarded(planner)), threading.Thread(target=guarded(lambda: reader(3))),
                threading.Thread(target=guarded(cancelled_long_evaluation))]
    intake_thread.start()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    stop_intake.set()
    long_running.set()
    intake_thread.join()
    if errors:
        raise errors[0]
    assert min(refusals.values()) > 0, refusals
    # Every borrow ended with its evaluation.
    engine.add_rgba8(bytes(4), 1, 1)
    engine.add_coverage8(bytes(1), 1, 1)
