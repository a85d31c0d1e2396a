"""Evaluation with the interpreter lock released: other threads and cancellation."""

import threading
import time

import pytest

import quilvenor._native as q
from support import premultiplied_pixels, view_graph

# A Lanczos3 view over a small source with a large step under wrap edges:
# hundreds of taps per output pixel, so the evaluation runs for seconds
# unless it is cancelled.
SIZE = 2000


@pytest.fixture
def long_job():
    engine = q.Engine()
    revision = engine.add_rgba8(premultiplied_pixels(64, 64), 64, 64)
    graph = view_graph(revision, (64, 64), (SIZE, SIZE), step=(40.0, 40.0), edge_mode="wrap")
    compiled = engine.compile(graph)
    region = q.Region(0, 0, SIZE, SIZE)
    needs = engine.requirements(compiled, "view", region)
    return engine, graph, compiled, region, needs


def wait_until_refused(engine, done):
    """Calls add_rgba8 until the running evaluation's shared borrow refuses it."""
    while not done.is_set():
        try:
            engine.add_rgba8(bytes(4), 1, 1)
        except RuntimeError as error:
            return str(error)
        time.sleep(0.001)
    return None


def test_other_threads_run_during_evaluation_and_can_cancel_it(long_job):
    engine, graph, compiled, region, needs = long_job
    token = q.CancellationToken()
    budget = q.EvaluationBudget(memory_bytes=needs.memory_bytes, scratch_bytes=needs.scratch_bytes,
                                cancellation=token)
    done = threading.Event()
    seen = {}

    def other_thread():
        try:
            seen["refusal"] = wait_until_refused(engine, done)
            # Shared borrows overlap: compiling and planning are allowed.
            seen["compiled"] = engine.compile(graph).graph_content_id
            seen["needs"] = engine.requirements(compiled, "view", region).memory_bytes
            small = engine.evaluate(compiled, "view", q.Region(0, 0, 1, 1),
                                    q.EvaluationBudget(memory_bytes=2**32, scratch_bytes=2**32))
            seen["small"] = small.width
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                engine.add_coverage8(bytes(1), 1, 1)
        except BaseException as error:  # reported by the main thread
            seen["error"] = error
        finally:
            token.cancel()

    helper = threading.Thread(target=other_thread)
    helper.start()
    try:
        with pytest.raises(q.EvaluationError) as excinfo:
            engine.evaluate(compiled, "view", region, budget)
    finally:
        done.set()
        helper.join()
    assert "error" not in seen, seen.get("error")
    assert str(excinfo.value) == "evaluation was cancelled"
    assert seen["refusal"] == "Already borrowed"
    assert seen["compiled"] == compiled.graph_content_id
    assert seen["needs"] == needs.memory_bytes
    assert seen["small"] == 1
    # The evaluation's borrow ended with it.
    engine.add_rgba8(bytes(4), 1, 1)


def test_one_token_cancels_concurrent_evaluations(long_job):
    engine, _, compiled, region, needs = long_job
    token = q.CancellationToken()
    budget = q.EvaluationBudget(memory_bytes=needs.memory_bytes, scratch_bytes=needs.scratch_bytes,
                                cancellation=token)
    outcomes = []

    def evaluate():
        try:
            engine.evaluate(compiled, "view", region, budget)
            outcomes.append("finished")
        except q.EvaluationError as error:
            outcomes.append(str(error))

    workers = [threading.Thread(target=evaluate) for _ in range(2)]
    for worker in workers:
        worker.start()
    done = threading.Event()
    assert wait_until_refused(engine, done) == "Already borrowed"
    token.cancel()
    for worker in workers:
        worker.join()
    assert outcomes == ["evaluation was cancelled"] * 2
