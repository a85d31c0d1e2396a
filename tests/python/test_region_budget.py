"""Region, EvaluationBudget, CancellationToken."""

import pytest

import quilvenor._native as q

I64_MAX = 2**63 - 1
I64_MIN = -(2**63)


@pytest.mark.parametrize(
    "x, y, width, height",
    [
        (I64_MAX, 0, 0, 0),
        (I64_MIN, I64_MIN, I64_MAX, I64_MAX),
        (-5, 7, 0, 0),
        (0, I64_MAX - 3, 9, 3),
    ],
)
def test_valid_regions_keep_their_values(x, y, width, height):
    r = q.Region(x, y, width, height)
    assert (r.x, r.y, r.width, r.height) == (x, y, width, height)


@pytest.mark.parametrize(
    "args, message",
    [
        ((I64_MAX, 0, 1, 0), "region coordinate overflow"),
        ((0, 0, 2**63, 0), "region extent overflow"),
        ((0, I64_MAX, 0, 1), "region coordinate overflow"),
        ((0, 0, 0, 2**63), "region extent overflow"),
        # Width is tested before height, whatever the height says.
        ((I64_MAX, 0, 1, 2**63), "region coordinate overflow"),
        ((0, I64_MAX, 2**63, 1), "region extent overflow"),
    ],
)
def test_region_overflow_is_a_plain_quilvenor_error(args, message):
    with pytest.raises(q.QuilvenorError) as excinfo:
        q.Region(*args)
    assert type(excinfo.value) is q.QuilvenorError
    assert str(excinfo.value) == message
    assert excinfo.value.args == (message,)


def test_budget_values_and_defaults():
    b = q.EvaluationBudget(memory_bytes=2**64 - 1)
    assert (b.memory_bytes, b.scratch_bytes, b.threads) == (2**64 - 1, 0, 1)
    b = q.EvaluationBudget(memory_bytes=0, scratch_bytes=7, threads=12, cancellation=None)
    assert (b.memory_bytes, b.scratch_bytes, b.threads) == (0, 7, 12)
    assert not hasattr(b, "cancellation")


@pytest.mark.parametrize("token", [None, "token"])
def test_budget_refuses_zero_threads(token):
    kwargs = {"cancellation": q.CancellationToken()} if token else {}
    with pytest.raises(q.QuilvenorError) as excinfo:
        q.EvaluationBudget(memory_bytes=1, threads=0, **kwargs)
    assert type(excinfo.value) is q.QuilvenorError
    assert str(excinfo.value) == "evaluation thread budget must be positive"


def test_budget_converts_every_argument_before_testing_threads():
    with pytest.raises(TypeError) as excinfo:
        q.EvaluationBudget(memory_bytes=1, threads=0, cancellation=q.Region(0, 0, 0, 0))
    assert str(excinfo.value) == "'Region' object is not an instance of 'CancellationToken'"
    assert excinfo.value.__notes__ == ["while processing 'cancellation'"]


def test_cancellation_token_is_set_once_and_stays_set():
    t = q.CancellationToken()
    assert t.is_cancelled is False
    assert t.cancel() is None
    assert t.is_cancelled is True
    t.cancel()
    assert t.is_cancelled is True
    # A budget made after cancellation shares the same state.
    q.EvaluationBudget(memory_bytes=1, cancellation=t)
